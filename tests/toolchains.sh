#!/usr/bin/env bash
# Builds the newton program through CMake, as users build it (Release, no
# tests), with each supported compiler, processor and flag set, runs it, and
# compares its report with the golden file byte for byte (for Windows, with
# CR LF line ends). Also checks that a -ffast-math build refuses to compile,
# with each compiler.
#
# Usage: tests/toolchains.sh [WORK_DIR]
# Needs g++, g++-11, clang++, clang++-19, Debian's cross compilers for i686
# and the other processors of the table, MinGW-w64 for 64- and 32-bit
# Windows, wine with its 32-bit half, qemu-user, cmake, ninja and python3
# (tools/install-deps checks cross windows windows32), and zig 0.11 for the
# musl and macOS rows (tools/install-deps zig; NEWTON_ZIG names another).
# Exit status 0 when every variant matches, 1 otherwise.
set -u
source "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
golden=$root/tests/golden/report.txt
with_crlf "$golden" "$work/golden-crlf.txt"
mingw="x86_64-w64-mingw32-g++-posix"
mingw32="i686-w64-mingw32-g++-posix"
export WINEPREFIX=$work/wineprefix

# name | compiler | flags | FLT_EVAL_METHOD the variant must have | runner
# The flags are CMAKE_CXX_FLAGS, used to compile and to link, and reach the
# compiler as written: the build type adds only -DNDEBUG, and CMake's own
# -std= agrees with the row's. Runners: native; wine (a Windows build, 64- or
# 32-bit, under tools/wine-run, with the MinGW-w64 toolchain file); or the
# command that runs the program, a qemu-user emulator: qemu-x86_64 with a
# processor model (Westmere has no FMA, Haswell has it), or the emulator of
# another processor. 32-bit x86 and the other processors are built with
# Debian's cross compilers and linked statically, so that they run without a
# sysroot (alpha excepted: qemu-alpha 7.2 crashes starting any static
# program); Clang builds 32-bit x86 with the same cross installation. Each
# name of another processor begins with Debian's name for it.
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
# The processors added at -O0, -O2 and -O3 -ffp-contract=fast:
# Debian name | cross compiler | FLT_EVAL_METHOD | runner | link
processors=(
  "m68k|m68k-linux-gnu-g++|2|qemu-m68k|-static"
  "sparc64|sparc64-linux-gnu-g++|0|qemu-sparc64|-static"
  "hppa|hppa-linux-gnu-g++|0|qemu-hppa|-static"
  "armel|arm-linux-gnueabi-g++|0|qemu-arm|-static"
  "armhf|arm-linux-gnueabihf-g++|0|qemu-arm|-static"
  "mips|mips-linux-gnu-g++|0|qemu-mips|-static"
  "mipsel|mipsel-linux-gnu-g++|0|qemu-mipsel|-static"
  "mips64el|mips64el-linux-gnuabi64-g++|0|qemu-mips64el|-static"
  "mips64r6el|mipsisa64r6el-linux-gnuabi64-g++|0|qemu-mips64el -cpu I6400|-static"
  "powerpc|powerpc-linux-gnu-g++|0|qemu-ppc|-static"
  "ppc64|powerpc64-linux-gnu-g++|0|qemu-ppc64|-static"
  "alpha|alpha-linux-gnu-g++|0|qemu-alpha -L /usr/alpha-linux-gnu|"
)
# musl and macOS, with zig's clang (cmake/zig.cmake); the compiler column is
# zig:TARGET. musl rows are static and run under qemu; macos-arm64 is linked
# and checked to be a Mach-O arm64 executable (runner macho-arm64);
# macos-x86_64 is compiled, not linked (runner compile-only): zig 0.11's
# runtime library lacks the CPU-model symbols (__cpu_model,
# __cpu_indicator_init) that the run-time FMA choice uses on x86-64, which
# stops x86-64 and i386 musl links too, so those are left out.
zig=${NEWTON_ZIG:-${XDG_CACHE_HOME:-$HOME/.cache}/newton/zig-0.11.0/zig}
for m in "aarch64|aarch64-linux-musl|qemu-aarch64" "riscv64|riscv64-linux-musl|qemu-riscv64" \
         "ppc64le|powerpc64le-linux-musl|qemu-ppc64le" "mips|mips-linux-musl|qemu-mips"; do
  IFS='|' read -r arch target runner <<<"$m"
  for level in "O0|-O0" "O2|-O2" "O3-contract|$contract"; do
    variants+=("musl-$arch-${level%%|*}|zig:$target|-std=c++17 ${level#*|} -static|0|$runner")
  done
done
variants+=(
  "macos-arm64-O2|zig:aarch64-macos|-std=c++17 -O2|0|macho-arm64"
  "macos-x86_64-O2|zig:x86_64-macos|-std=c++17 -O2|0|compile-only"
)
compilers=(g++ g++-11 clang++ clang++-19 "$mingw" "$mingw32" i686-linux-gnu-g++
           aarch64-linux-gnu-g++ powerpc64le-linux-gnu-g++ s390x-linux-gnu-g++
           riscv64-linux-gnu-g++)
for p in "${processors[@]}"; do
  IFS='|' read -r arch cxx method runner link <<<"$p"
  for level in "O0|-O0" "O2|-O2" "O3-contract|$contract"; do
    variants+=("$arch-${level%%|*}|$cxx|-std=c++17 ${level#*|}${link:+ $link}|$method|$runner")
  done
  compilers+=("$cxx")
done

# The last word of $2 that starts with $1 ("-O", "-std="); empty when none.
last_flag() {
  local prefix=$1 word last=
  for word in $2; do
    case $word in "$prefix"*) last=$word ;; esac
  done
  printf '%s' "$last"
}

# Configures and builds TARGET in DIR through CMake: COMPILER (a MinGW-w64
# one through its toolchain file) with FLAGS as CMAKE_CXX_FLAGS.
cmake_build() {
  local dir=$1 cxx=$2 flags=$3 target=$4 extensions=OFF compiler
  [ "$(last_flag -std= "$flags")" != -std=gnu++17 ] || extensions=ON
  local extra=()
  case $cxx in
    "$mingw") compiler=-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake ;;
    "$mingw32") compiler=-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-i686.cmake ;;
    zig:*) compiler=-DCMAKE_TOOLCHAIN_FILE=$root/cmake/zig.cmake
      extra=(-DNEWTON_ZIG="$zig" -DNEWTON_ZIG_TARGET="${cxx#zig:}") ;;
    *) compiler=-DCMAKE_CXX_COMPILER=$cxx ;;
  esac
  # TARGET may be a list of targets, separated by spaces.
  local targets=()
  read -r -a targets <<<"$target"
  cmake -S "$root" -B "$dir" -G Ninja "$compiler" "${extra[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DNEWTON_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_CXX_EXTENSIONS=$extensions &&
    cmake --build "$dir" --target "${targets[@]}"
}

# Prints the compile commands of DIR whose last -O or -std= is not the one
# of FLAGS, the row's flags as the compiler must see them.
commands_off_the_row() {
  python3 - "$1/compile_commands.json" "$(last_flag -O "$2")" "$(last_flag -std= "$2")" <<'PY'
import json, shlex, sys
path, level, std = sys.argv[1:4]
for entry in json.load(open(path)):
    words = shlex.split(entry["command"])
    last = lambda prefix: ([w for w in words if w.startswith(prefix)] or [""])[-1]
    if last("-O") != level or last("-std=") != std:
        print(entry["file"], ": last", last("-O"), last("-std="), "; row", level, std)
PY
}

# Builds and checks one variant; prints one line, returns non-zero on failure.
check_variant() {
  local name=$1 cxx=$2 flags=$3 eval_method=$4 runner=$5
  local dir=$work/$name log=$work/$name.log expected=$golden exe run=() build_targets=newton
  local preprocess=$cxx
  exe=$dir/app/newton
  case $cxx in
    zig:*)
      if [ ! -x "$zig" ]; then
        echo "FAIL $name: no zig at $zig (tools/install-deps zig)"
        return 1
      fi
      preprocess="$zig c++ -target ${cxx#zig:}"
      ;;
  esac
  case $runner in
    native | macho-arm64) ;;
    compile-only) build_targets="interpolation report platform" ;;
    wine)
      exe=$exe.exe
      expected=$work/golden-crlf.txt
      run=("$root/tools/wine-run")
      ;;
    *) read -r -a run <<<"$runner" ;;
  esac
  local got_method
  # shellcheck disable=SC2086
  got_method=$(printf '#include <cfloat>\nFLT_EVAL_METHOD\n' |
    $preprocess $flags -x c++ -E -P - 2>>"$log" | tail -n 1 | tr -d ' ')
  if [ "$got_method" != "$eval_method" ]; then
    echo "FAIL $name: FLT_EVAL_METHOD is '$got_method', expected $eval_method"
    return 1
  fi
  if ! cmake_build "$dir" "$cxx" "$flags" "$build_targets" >>"$log" 2>&1; then
    echo "FAIL $name: does not build ($cxx $flags); see $log"
    grep -E 'error|Error' "$log" | head -n 20 | sed 's/^/    /'
    return 1
  fi
  local off
  off=$(commands_off_the_row "$dir" "$flags")
  if [ -n "$off" ]; then
    echo "FAIL $name: the compiler did not get the row's -O and -std last:"
    printf '%s\n' "$off" | sed 's/^/    /'
    return 1
  fi
  case $runner in
    compile-only)
      echo "ok   $name (${cxx#zig:} $flags, compiled, not linked)"
      return 0
      ;;
    macho-arm64)
      # MH_MAGIC_64, CPU_TYPE_ARM64, then MH_EXECUTE, little-endian.
      local header
      header=$(od -An -tx1 -N16 "$exe" 2>/dev/null | tr -d ' \n')
      if [ "${header:0:16}" != cffaedfe0c000001 ] || [ "${header:24:8}" != 02000000 ]; then
        echo "FAIL $name: $exe is not a Mach-O arm64 executable (header $header)"
        return 1
      fi
      echo "ok   $name (${cxx#zig:} $flags, a Mach-O arm64 executable, not run)"
      return 0
      ;;
  esac
  if ! "${run[@]}" "$exe" </dev/null >"$dir/report.txt" 2>"$dir/stderr.txt"; then
    echo "FAIL $name: exit status not 0"
    return 1
  fi
  if ! cmp -s "$dir/report.txt" "$expected"; then
    echo "FAIL $name: report differs from the golden file:"
    diff "$expected" "$dir/report.txt" | sed 's/^/    /'
    return 1
  fi
  # qemu warns on stderr about processor features it does not emulate.
  if grep -v '^qemu-[a-z0-9_]*: warning: ' "$dir/stderr.txt" | grep -q .; then
    echo "FAIL $name: wrote to stderr: $(head -c 200 "$dir/stderr.txt")"
    return 1
  fi
  echo "ok   $name ($cxx $flags${run:+, run by ${run[*]}})"
}

# A build with -ffast-math must stop with our own message.
check_fast_math_refused() {
  local cxx=$1 dir=$work/fast-math-$1 log=$work/fast-math-$1.log
  if cmake_build "$dir" "$cxx" "-std=c++17 -O2 -ffast-math" interpolation >"$log" 2>&1; then
    echo "FAIL fast-math-$cxx: a -ffast-math build compiled"
    return 1
  fi
  if ! grep -q 'built with -ffast-math' "$log"; then
    echo "FAIL fast-math-$cxx: failed, but not with the -ffast-math message:"
    sed 's/^/    /' "$log" | tail -n 10
    return 1
  fi
  echo "ok   fast-math-$cxx refused"
}

# The wine prefix is made while the builds run; the Windows variants' own
# wine-run waits for it (wine-run makes a prefix under a lock).
"$root/tools/wine-run" hostname >/dev/null 2>&1 &

# At most twice as many at once as there are processors: each is a CMake
# configure and build, then one run. A result file each; ok or FAIL.
max_jobs=$(($(nproc 2>/dev/null || echo 2) * 2))
run_limited() {
  while [ "$(jobs -rp | wc -l)" -ge "$max_jobs" ]; do
    wait -n
  done
  "$@" &
}
rm -f "$work"/*.result
for v in "${variants[@]}"; do
  IFS='|' read -r name cxx flags method runner <<<"$v"
  run_limited eval 'check_variant "$name" "$cxx" "$flags" "$method" "$runner" >"$work/$name.result" 2>&1'
done
for cxx in "${compilers[@]}"; do
  run_limited eval 'check_fast_math_refused "$cxx" >"$work/fast-math-$cxx.result" 2>&1'
done
wait

cat "$work"/*.result
total=$((${#variants[@]} + ${#compilers[@]}))
passed=$(cat "$work"/*.result | grep -c '^ok ')
echo "toolchains: $passed passed, $((total - passed)) failed"
[ "$passed" -eq "$total" ]
