#!/usr/bin/env bash
# Whole-run costs of the newton program, against a C program that makes the
# same 26 printf calls on values it already holds:
#   * instructions executed (callgrind), target: within 15% of the C program;
#   * heap blocks allocated (memcheck), target: no more than the C program
#     (the C library's own stdout buffer), so the program's own logic
#     allocates nothing;
#   * processes started (strace), target: none;
#   * C++ runtime libraries loaded (libstdc++, libgcc_s), target: none.
# All four are counts, the same on every run of the same build.
#
# Usage: bench/instructions.sh [NEWTON]   (default: build/release/app/newton)
# Needs valgrind, strace, ldd and a C compiler (tools/install-deps bench).
# Exit status 0 when every target is met, 1 when one is missed or a step
# fails, 77 when a tool it needs is missing (the test suite counts that as
# skipped).
set -euo pipefail

for tool in valgrind strace ldd cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "instructions.sh: $tool not found (tools/install-deps bench installs what it needs)" >&2
    exit 77
  fi
done

root=$(cd "$(dirname "$0")/.." && pwd)
newton=${1:-$root/build/release/app/newton}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The C program: the golden report's numbers as constants, printed as the
# program prints them.
{
  echo '#include <stdio.h>'
  echo 'static const float rows[][3] = {'
  awk -F'\t' '{ printf "  {(float)%s, (float)%s, (float)%s},\n", $1, $2, $3 }' "$root/tests/golden/report.txt"
  echo '};'
  echo 'int main(void) {'
  echo '  for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i)'
  echo '    printf("%.03g\t%g\t%g\n", (double)rows[i][0], (double)rows[i][1], (double)rows[i][2]);'
  echo '  return 0;'
  echo '}'
} >"$work/baseline.c"
cc -O2 -o "$work/baseline" "$work/baseline.c"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" </dev/null >/dev/null 2>"$work/cg.log" ||
    { echo "instructions.sh: callgrind failed on $1:" >&2; cat "$work/cg.log" >&2; return 1; }
  sed -n 's/^summary: *//p' "$work/cg.out"
}
allocations() {
  valgrind --tool=memcheck "$@" </dev/null 2>&1 >/dev/null |
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,
}
processes() {
  strace -f -qq -e trace=fork,vfork,clone,clone3,execve -o "$work/strace.log" "$@" </dev/null >/dev/null
  # the one execve is strace starting the program itself
  grep -c -E 'fork\(|clone3?\(|execve\(' "$work/strace.log" | awk '{ print $1 - 1 }'
}

ours=$(instructions "$newton")
theirs=$(instructions "$work/baseline")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')
ours_allocs=$(allocations "$newton")
theirs_allocs=$(allocations "$work/baseline")
started=$(processes "$newton")
runtime=$(ldd "$newton" | awk '/libstdc\+\+|libgcc_s/ { printf "%s%s", sep, $1; sep = " " }')

printf 'instructions: newton %s, C printf baseline %s, ratio %s (target <= 1.15)\n' "$ours" "$theirs" "$ratio"
printf 'heap blocks:  newton %s, C printf baseline %s (target: no more)\n' "$ours_allocs" "$theirs_allocs"
printf 'processes started by newton: %s (target: 0)\n' "$started"
printf 'C++ runtime libraries loaded: %s (target: none)\n' "${runtime:-none}"

status=0
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.15) }' || { echo "MISSED: instructions"; status=1; }
[ "$ours_allocs" -le "$theirs_allocs" ] || { echo "MISSED: heap allocation"; status=1; }
[ "$started" -eq 0 ] || { echo "MISSED: child process"; status=1; }
[ -z "$runtime" ] || { echo "MISSED: C++ runtime loaded"; status=1; }
exit $status
