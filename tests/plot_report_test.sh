#!/usr/bin/env bash
# Tests of tools/plot-report: pictures from the real program and from
# standard input, and for each bad input a non-zero status, a message, and an
# existing picture left as it was.
# Usage: plot_report_test.sh NEWTON GOLDEN_REPORT
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/tools/plot-report
newton=$1
golden=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

# Prints "WIDTH HEIGHT" of a PNG file, or nothing when it is not one.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  [ "$(head -c 16 "$1" | tail -c 4)" = IHDR ] || return 0
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4,
                                           $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

expect_picture() {
  local name=$1 file=$2 size
  size=$(png_size "$file")
  if [ -z "$size" ]; then
    fail "$name" "$file is not a PNG"
    return
  fi
  read -r w h <<<"$size"
  if [ "$w" -ge 400 ] && [ "$w" -le 4000 ] && [ "$h" -ge 300 ] && [ "$h" -le 4000 ]; then
    pass "$name (${w}x${h})"
  else
    fail "$name" "implausible size ${w}x${h}"
  fi
}

# From the real program, and from a report on standard input.
"$tool" -o "$work/program.png" "$newton" >/dev/null 2>"$work/err" ||
  fail "from the program" "status $?: $(cat "$work/err")"
expect_picture "from the program" "$work/program.png"
"$tool" -o "$work/stdin.png" - <"$golden" >/dev/null 2>"$work/err" ||
  fail "from standard input" "status $?: $(cat "$work/err")"
expect_picture "from standard input" "$work/stdin.png"
mkdir "$work/cwd"
(cd "$work/cwd" && "$tool" - <"$golden" >/dev/null 2>&1)
expect_picture "default output report.png" "$work/cwd/report.png"

# A program that prints a good report and then fails.
printf '#!/bin/sh\ncat "%s"\nexit 3\n' "$golden" >"$work/failing"
chmod +x "$work/failing"

# Each bad input: name | report on stdin (printf format) | arguments | message part
bad_cases=(
  "two columns|1\t2\n|-|not three numbers"
  "four columns|1\t2\t3\t4\n|-|not three numbers"
  "words|x\tf\tP\n|-|not three numbers"
  "spaces for tabs|1 0.5 0.5\n|-|not three numbers"
  "one bad line among good|-2\t0.00012341\t0.0087739\n-1.88\t0.000459145\tabc\n|-|line 2"
  "empty report||-|empty"
  "zero on a log axis|1\t0\t1\n|-|positive"
  "program exits non-zero||$work/failing|status 3"
  "program missing||$work/no-such-program|not an executable"
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r name input arg message <<<"$c"
  printf 'original picture\n' >"$work/keep.png"
  # shellcheck disable=SC2059
  printf -- "$input" | "$tool" -o "$work/keep.png" "$arg" >/dev/null 2>"$work/err"
  status=$?
  if [ "$status" -eq 0 ]; then
    fail "$name" "exit status 0"
  elif ! grep -q -- "$message" "$work/err"; then
    fail "$name" "message lacks '$message': $(cat "$work/err")"
  elif [ "$(cat "$work/keep.png")" != "original picture" ]; then
    fail "$name" "the existing picture was changed"
  elif ls -A "$work" | grep -q '^\.plot-report'; then
    fail "$name" "left a partial file behind"
  else
    pass "$name"
  fi
done

# gnuplot missing: says which package to install, leaves the picture.
printf 'original picture\n' >"$work/keep.png"
GNUPLOT=/nonexistent/gnuplot "$tool" -o "$work/keep.png" - <"$golden" >/dev/null 2>"$work/err"
status=$?
if [ "$status" -ne 0 ] && grep -q gnuplot-nox "$work/err" &&
   [ "$(cat "$work/keep.png")" = "original picture" ]; then
  pass "gnuplot missing"
else
  fail "gnuplot missing" "status $status: $(cat "$work/err")"
fi

echo "plot_report: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
