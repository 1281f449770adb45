#!/usr/bin/env bash
# Builds the newton program from its sources with each supported compiler and
# flag set, runs it, and compares its report with the golden file byte for
# byte (for Windows, with CR LF line ends). Also checks that a -ffast-math
# build refuses to compile, with each compiler.
#
# Usage: tests/toolchains.sh [WORK_DIR]
# Needs g++, g++-11, clang++, clang++-19, Debian's cross compilers for i686,
# aarch64, ppc64el, s390x and riscv64, MinGW-w64 for 64- and 32-bit Windows,
# wine with its 32-bit half, and qemu-user
# (tools/install-deps checks windows windows32).
# Exit status 0 when every variant matches, 1 otherwise.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
golden=$root/tests/golden/report.txt
sed 's/$/\r/' "$golden" >"$work/golden-crlf.txt"
common_sources=("$root/interpolation/interpolation.cpp" "$root/platform/command.cpp"
                "$root/app/report.cpp" "$root/app/main.cpp")
warnings="-Wall -Wextra -Wpedantic -Wconversion -Wdouble-promotion -Wshadow -Werror"
mingw=x86_64-w64-mingw32-g++-posix
mingw32=i686-w64-mingw32-g++-posix
export WINEPREFIX=$work/wineprefix

# name | compiler | flags | FLT_EVAL_METHOD the variant must have | runner
# Runners: native; wine (a Windows build, 64- or 32-bit, under tools/wine-run);
# or the command that runs the program, a qemu-user emulator: qemu-x86_64
# with a processor model (Westmere has no FMA, Haswell has it), or the
# emulator of another processor. 32-bit x86 and the other processors are
# built with Debian's cross compilers and linked statically, so that they run
# without a sysroot; Clang builds 32-bit x86 with the same cross installation.
i686="--target=i686-linux-gnu"
contract="-O3 -ffp-contract=fast"
variants=(
  "gcc-O0|g++|-std=c++17 -O0|0|native"
  "gcc-O2|g++|-std=c++17 -O2|0|native"
  "gcc-O3|g++|-std=c++17 -O3|0|native"
  "gcc-native-contract|g++|-std=c++17 -O3 -march=native -ffp-contract=fast|0|native"
  "gcc-gnu17|g++|-std=gnu++17 -O2|0|native"
  "gcc-x87-O0|i686-linux-gnu-g++|-std=c++17 -O0 -mfpmath=387 -static|2|native"
  "gcc-x87-O2|i686-linux-gnu-g++|-std=c++17 -O2 -mfpmath=387 -static|2|native"
  "gcc-x87-O3|i686-linux-gnu-g++|-std=c++17 -O3 -mfpmath=387 -static|2|native"
  "gcc-x87-gnu17|i686-linux-gnu-g++|-std=gnu++17 -O2 -mfpmath=387 -static|2|native"
  "gcc-sse32-O2|i686-linux-gnu-g++|-std=c++17 -O2 -msse2 -mfpmath=sse -static|0|native"
  "gcc-O2-cpu-without-fma|g++|-std=c++17 -O2|0|qemu-x86_64 -cpu Westmere"
  "gcc-O2-cpu-with-fma|g++|-std=c++17 -O2|0|qemu-x86_64 -cpu Haswell"
  "gcc11-O0|g++-11|-std=c++17 -O0|0|native"
  "gcc11-O2|g++-11|-std=c++17 -O2|0|native"
  "gcc11-native-contract|g++-11|-std=c++17 -O3 -march=native -ffp-contract=fast|0|native"
  "gcc11-x87-O2|i686-linux-gnu-g++-11|-std=c++17 -O2 -mfpmath=387 -static|2|native"
  "gcc11-x87-gnu17|i686-linux-gnu-g++-11|-std=gnu++17 -O3 -mfpmath=387 -static|2|native"
  "clang-O0|clang++|-std=c++17 -O0|0|native"
  "clang-O2|clang++|-std=c++17 -O2|0|native"
  "clang-O3|clang++|-std=c++17 -O3|0|native"
  "clang-native-contract|clang++|-std=c++17 -O3 -march=native -ffp-contract=fast|0|native"
  "clang-gnu17|clang++|-std=gnu++17 -O2|0|native"
  "clang-x87-O0|clang++|$i686 -std=c++17 -O0 -mfpmath=387 -static|2|native"
  "clang-x87-O2|clang++|$i686 -std=c++17 -O2 -mfpmath=387 -static|2|native"
  "clang-x87-O3|clang++|$i686 -std=c++17 -O3 -mfpmath=387 -static|2|native"
  "clang-sse32-O2|clang++|$i686 -std=c++17 -O2 -msse2 -mfpmath=sse -static|0|native"
  "clang19-O0|clang++-19|-std=c++17 -O0|0|native"
  "clang19-O2|clang++-19|-std=c++17 -O2|0|native"
  "clang19-native-contract|clang++-19|-std=c++17 -O3 -march=native -ffp-contract=fast|0|native"
  "clang19-x87-O2|clang++-19|$i686 -std=c++17 -O2 -mfpmath=387 -static|2|native"
  "clang19-x87-O3|clang++-19|$i686 -std=c++17 -O3 -mfpmath=387 -static|2|native"
  "windows-O0|$mingw|-std=c++17 -O0 -static|0|wine"
  "windows-O2|$mingw|-std=c++17 -O2 -static|0|wine"
  "windows-native-contract|$mingw|-std=c++17 -O3 -march=native -ffp-contract=fast -static|0|wine"
  "windows32-O0|$mingw32|-std=c++17 -O0 -static|2|wine"
  "windows32-O2|$mingw32|-std=c++17 -O2 -static|2|wine"
  "windows32-O3-i686|$mingw32|-std=c++17 -O3 -march=i686 -static|2|wine"
  "aarch64-O2|aarch64-linux-gnu-g++|-std=c++17 -O2 -static|0|qemu-aarch64"
  "aarch64-O3-contract|aarch64-linux-gnu-g++|-std=c++17 $contract -static|0|qemu-aarch64"
  "ppc64le-O2|powerpc64le-linux-gnu-g++|-std=c++17 -O2 -static|0|qemu-ppc64le"
  "ppc64le-O3-contract|powerpc64le-linux-gnu-g++|-std=c++17 $contract -static|0|qemu-ppc64le"
  "s390x-O2|s390x-linux-gnu-g++|-std=c++17 -O2 -static|0|qemu-s390x"
  "s390x-O3-contract|s390x-linux-gnu-g++|-std=c++17 $contract -static|0|qemu-s390x"
  "riscv64-O2|riscv64-linux-gnu-g++|-std=c++17 -O2 -static|0|qemu-riscv64"
  "riscv64-O3-contract|riscv64-linux-gnu-g++|-std=c++17 $contract -static|0|qemu-riscv64"
)
compilers=(g++ g++-11 clang++ clang++-19 "$mingw" "$mingw32" i686-linux-gnu-g++
           aarch64-linux-gnu-g++ powerpc64le-linux-gnu-g++ s390x-linux-gnu-g++
           riscv64-linux-gnu-g++)

# Builds and checks one variant; prints one line, returns non-zero on failure.
check_variant() {
  local name=$1 cxx=$2 flags=$3 eval_method=$4 runner=$5
  local exe=$work/$name log=$work/$name.log expected=$golden
  local sources=("${common_sources[@]}") run=()
  case $runner in
    native) sources+=("$root/platform/pause_posix.cpp") ;;
    wine)
      sources+=("$root/platform/pause_windows.cpp")
      exe=$exe.exe
      expected=$work/golden-crlf.txt
      run=("$root/tools/wine-run")
      ;;
    *)
      sources+=("$root/platform/pause_posix.cpp")
      read -r -a run <<<"$runner"
      ;;
  esac
  local got_method
  # shellcheck disable=SC2086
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
  if ! "${run[@]}" "$exe" </dev/null >"$exe.out" 2>"$exe.err"; then
    echo "FAIL $name: exit status not 0"
    return 1
  fi
  if ! cmp -s "$exe.out" "$expected"; then
    echo "FAIL $name: report differs from the golden file:"
    diff "$expected" "$exe.out" | sed 's/^/    /'
    return 1
  fi
  # qemu warns on stderr about processor features it does not emulate.
  if grep -v '^qemu-[a-z0-9_]*: warning: ' "$exe.err" | grep -q .; then
    echo "FAIL $name: wrote to stderr: $(head -c 200 "$exe.err")"
    return 1
  fi
  echo "ok   $name ($cxx $flags${run:+, run by ${run[*]}})"
}

# A build with -ffast-math must stop with our own message.
check_fast_math_refused() {
  local cxx=$1 log=$work/fast-math-$1.log
  if $cxx -std=c++17 -O2 -ffast-math -I"$root" -c "$root/interpolation/interpolation.cpp" \
      -o "$work/fast-math-$cxx.o" >"$log" 2>&1; then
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

# Make the wine prefix once, before the Windows variants start at once.
"$root/tools/wine-run" hostname >/dev/null 2>&1

pids=()
for v in "${variants[@]}"; do
  IFS='|' read -r name cxx flags method runner <<<"$v"
  check_variant "$name" "$cxx" "$flags" "$method" "$runner" >"$work/$name.result" 2>&1 &
  pids+=($!)
done
for cxx in "${compilers[@]}"; do
  check_fast_math_refused "$cxx" >"$work/fast-math-$cxx.result" 2>&1 &
  pids+=($!)
done

failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done
cat "$work"/*.result
total=${#pids[@]}
echo "toolchains: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
