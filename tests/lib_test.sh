#!/usr/bin/env bash
# tests/lib.sh's counting, on which every shell test's exit status rests:
# pass and fail as they print, and summary's line and status. Each case runs
# the helpers in a shell of its own. This script decides its own status
# without them: a summary that says 0 whatever failed must not pass itself.
#
# Usage: tests/lib_test.sh   Exit status 0 when every case holds.
set -u

lib=$(cd "$(dirname "$0")" && pwd)/lib.sh
failed=0

# calls | expected output | expected status of summary (0, or 1 for not 0)
cases=(
  "pass one; summary T|ok   one
T: 1 passed, 0 failed|0"
  "fail one 'why not'; summary T|FAIL one: why not
T: 0 passed, 1 failed|1"
  "pass one; fail two why; pass three; summary T|ok   one
FAIL two: why
ok   three
T: 2 passed, 1 failed|1"
  "summary T|T: 0 passed, 0 failed|0"
)
for c in "${cases[@]}"; do
  calls=${c%%|*} rest=${c#*|}
  want_out=${rest%|*} want_status=${rest##*|}
  got_out=$(bash -c '. "$0"; '"$calls" "$lib")
  got_status=$?
  [ "$got_status" -eq 0 ] || got_status=1
  if [ "$got_out" = "$want_out" ] && [ "$got_status" = "$want_status" ]; then
    echo "ok   $calls"
  else
    echo "FAIL $calls: status $got_status (expected $want_status), printed:"
    printf '%s\n' "$got_out" | sed 's/^/    /'
    failed=1
  fi
done
exit $failed
