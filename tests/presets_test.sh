#!/usr/bin/env bash
# The presets' promise on warnings: every configure preset is a developer's
# build, in which a compiler warning is an error (NEWTON_WARNINGS_AS_ERRORS
# on), except the builds users make, release and wasm, which only warn.
#
# Each preset is configured for real, into a private folder, with the host
# compiler and without tests (a cross toolchain need not be installed for the
# cache to say what the preset sets), and the value is read from its cache.
#
# Usage: tests/presets_test.sh   Exit status 0 when every preset agrees.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
presets=$(cmake -S "$root" --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if [ -z "$presets" ]; then
  echo "FAIL: cmake --list-presets named no configure preset"
  exit 1
fi
for preset in $presets; do
  case $preset in
    release | wasm) want=OFF ;;
    *) want=ON ;;
  esac
  if ! cmake -S "$root" --preset "$preset" -B "$work/$preset" -DCMAKE_TOOLCHAIN_FILE= \
    -DBUILD_TESTING=OFF >"$work/$preset.log" 2>&1; then
    echo "FAIL $preset: does not configure with the host compiler:"
    tail -n 5 "$work/$preset.log" | sed 's/^/    /'
    failed=1
    continue
  fi
  got=$(sed -n 's/^NEWTON_WARNINGS_AS_ERRORS:BOOL=//p' "$work/$preset/CMakeCache.txt")
  if [ "$got" = "$want" ]; then
    echo "ok   $preset: NEWTON_WARNINGS_AS_ERRORS=$got"
  else
    echo "FAIL $preset: NEWTON_WARNINGS_AS_ERRORS is '$got', expected $want"
    failed=1
  fi
done
exit $failed
