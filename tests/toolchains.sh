#!/usr/bin/env bash
# Builds the newton program from its sources with each supported compiler and
# flag set, runs it, and compares its report with the golden file byte for
# byte. Also checks that a -ffast-math build refuses to compile.
#
# Usage: tests/toolchains.sh [WORK_DIR]
# Needs g++, clang++ and 32-bit libraries (Debian: g++-multilib clang).
# Exit status 0 when every variant matches, 1 otherwise.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
golden=$root/tests/golden/report.txt
sources=("$root/interpolation/interpolation.cpp" "$root/platform/command.cpp"
         "$root/app/report.cpp" "$root/app/main.cpp")
warnings="-Wall -Wextra -Wpedantic -Wconversion -Wdouble-promotion -Wshadow -Werror"

# name | compiler | flags | FLT_EVAL_METHOD the variant must have
variants=(
  "gcc-O0|g++|-std=c++17 -O0|0"
  "gcc-O2|g++|-std=c++17 -O2|0"
  "gcc-O3|g++|-std=c++17 -O3|0"
  "gcc-native-contract|g++|-std=c++17 -O3 -march=native -ffp-contract=fast|0"
  "gcc-gnu17|g++|-std=gnu++17 -O2|0"
  "gcc-x87-O0|g++|-std=c++17 -O0 -m32 -mfpmath=387|2"
  "gcc-x87-O2|g++|-std=c++17 -O2 -m32 -mfpmath=387|2"
  "gcc-x87-O3|g++|-std=c++17 -O3 -m32 -mfpmath=387|2"
  "gcc-x87-gnu17|g++|-std=gnu++17 -O2 -m32 -mfpmath=387|2"
  "gcc-sse32-O2|g++|-std=c++17 -O2 -m32 -msse2 -mfpmath=sse|0"
  "clang-O0|clang++|-std=c++17 -O0|0"
  "clang-O2|clang++|-std=c++17 -O2|0"
  "clang-O3|clang++|-std=c++17 -O3|0"
  "clang-native-contract|clang++|-std=c++17 -O3 -march=native -ffp-contract=fast|0"
  "clang-gnu17|clang++|-std=gnu++17 -O2|0"
  "clang-x87-O0|clang++|-std=c++17 -O0 -m32 -mfpmath=387|2"
  "clang-x87-O2|clang++|-std=c++17 -O2 -m32 -mfpmath=387|2"
  "clang-x87-O3|clang++|-std=c++17 -O3 -m32 -mfpmath=387|2"
  "clang-sse32-O2|clang++|-std=c++17 -O2 -m32 -msse2 -mfpmath=sse|0"
)

# Builds and checks one variant; prints one line, returns non-zero on failure.
check_variant() {
  local name=$1 cxx=$2 flags=$3 eval_method=$4
  local exe=$work/$name log=$work/$name.log
  # shellcheck disable=SC2086
  local got_method
  got_method=$(printf '#include <cfloat>\nFLT_EVAL_METHOD\n' |
    $cxx $flags -x c++ -E -P - 2>>"$log" | tail -n 1 | tr -d ' ')
  if [ "$got_method" != "$eval_method" ]; then
    echo "FAIL $name: FLT_EVAL_METHOD is '$got_method', expected $eval_method"
    return 1
  fi
  # shellcheck disable=SC2086
  if ! $cxx $flags $warnings -I"$root" "${sources[@]}" -o "$exe" >>"$log" 2>&1; then
    echo "FAIL $name: does not build ($cxx $flags); see $log"
    sed 's/^/    /' "$log" | head -n 20
    return 1
  fi
  if ! "$exe" </dev/null >"$exe.out" 2>"$exe.err"; then
    echo "FAIL $name: exit status not 0"
    return 1
  fi
  if ! cmp -s "$exe.out" "$golden"; then
    echo "FAIL $name: report differs from the golden file:"
    diff "$golden" "$exe.out" | sed 's/^/    /'
    return 1
  fi
  if [ -s "$exe.err" ]; then
    echo "FAIL $name: wrote to stderr: $(head -c 200 "$exe.err")"
    return 1
  fi
  echo "ok   $name ($cxx $flags)"
}

# A build with -ffast-math must stop with our own message.
check_fast_math_refused() {
  local cxx=$1 log=$work/fast-math-$1.log
  if $cxx -std=c++17 -O2 -ffast-math -I"$root" -c "$root/interpolation/interpolation.cpp" \
      -o "$work/fast-math.o" >"$log" 2>&1; then
    echo "FAIL fast-math-$cxx: a -ffast-math build compiled"
    return 1
  fi
  if ! grep -q 'built with -ffast-math' "$log"; then
    echo "FAIL fast-math-$cxx: failed, but not with the -ffast-math message:"
    sed 's/^/    /' "$log" | head -n 10
    return 1
  fi
  echo "ok   fast-math-$cxx refused"
}

pids=()
for v in "${variants[@]}"; do
  IFS='|' read -r name cxx flags method <<<"$v"
  check_variant "$name" "$cxx" "$flags" "$method" >"$work/$name.result" &
  pids+=($!)
done
check_fast_math_refused g++ >"$work/fast-math-g++.result" &
pids+=($!)
check_fast_math_refused clang++ >"$work/fast-math-clang++.result" &
pids+=($!)

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done
cat "$work"/*.result
total=${#pids[@]}
echo "toolchains: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
