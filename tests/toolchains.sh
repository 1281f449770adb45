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
# (tools/install-deps checks cross windows windows32), zig 0.11 for the
# musl, macOS, Windows on ARM and WebAssembly rows (tools/install-deps zig;
# NEWTON_ZIG names another), and node (Debian's nodejs) for the WebAssembly
# rows, run under node's WASI by tests/wasi-run.cjs.
# The native rows at -O2 of each compiler also run bench/instructions.sh
# (valgrind and strace, in the checks group).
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
#   [| evaluation: fused or portable, the path Newton() must take there]
# The flags are CMAKE_CXX_FLAGS, used to compile and to link, and reach the
# compiler as written: the build type adds only -DNDEBUG, and CMake's own
# -std= agrees with the row's. Runners: native; wine (a Windows build, 64- or
# 32-bit, under tools/wine-run, with the MinGW-w64 toolchain file); or the
# command that runs the program, a qemu-user emulator: qemu-x86_64 with a
# processor model (Westmere has no FMA, Haswell has it; Haswell,-xsave has
# FMA but no OSXSAVE, as under a system that does not save the AVX
# registers), or the emulator of another processor. Where a row names the
# evaluation, tests/evaluation_path.cpp, built with the row's compiler and
# flags, must print it under the row's runner. 32-bit x86 and the other
# processors are built with Debian's cross compilers and linked statically,
# so that they run without a sysroot (alpha excepted: qemu-alpha 7.2 crashes
# starting any static program); Clang builds 32-bit x86 with the same cross
# installation. Each name of another processor begins with Debian's name for
# it.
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
  "gcc-O2-cpu-without-fma|g++|-std=c++17 -O2|0|qemu-x86_64 -cpu Westmere|portable"
  "gcc-O2-cpu-with-fma|g++|-std=c++17 -O2|0|qemu-x86_64 -cpu Haswell|fused"
  "gcc-O2-cpu-fma-without-xsave|g++|-std=c++17 -O2|0|qemu-x86_64 -cpu Haswell,-xsave|portable"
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
# musl, WebAssembly, macOS and Windows on ARM, with zig's clang
# (cmake/zig.cmake); the compiler column is zig:TARGET. musl rows are static
# and run natively (x86-64, i386) or under qemu; WebAssembly rows (WASI
# preview 1) run under node's WASI (runner wasi). The rest are linked and
# their headers checked, not run: the macOS rows a Mach-O executable of their
# processor (runners macho-arm64, macho-x86_64), windows-arm64 a PE console
# executable for machine 0xAA64 (runner pe-arm64).
zig=${NEWTON_ZIG:-${XDG_CACHE_HOME:-$HOME/.cache}/newton/zig-0.11.0-x64/zig}
for m in "x86_64|x86_64-linux-musl|native" "i386|x86-linux-musl|native" \
         "aarch64|aarch64-linux-musl|qemu-aarch64" "riscv64|riscv64-linux-musl|qemu-riscv64" \
         "ppc64le|powerpc64le-linux-musl|qemu-ppc64le" "mips|mips-linux-musl|qemu-mips"; do
  IFS='|' read -r arch target runner <<<"$m"
  for level in "O0|-O0" "O2|-O2" "O3-contract|$contract"; do
    variants+=("musl-$arch-${level%%|*}|zig:$target|-std=c++17 ${level#*|} -static|0|$runner")
  done
done
for level in "O0|-O0" "O2|-O2" "O3-contract|$contract"; do
  variants+=("wasm32-wasi-${level%%|*}|zig:wasm32-wasi|-std=c++17 ${level#*|}|0|wasi")
done
variants+=(
  "macos-arm64-O2|zig:aarch64-macos|-std=c++17 -O2|0|macho-arm64"
  "macos-x86_64-O2|zig:x86_64-macos|-std=c++17 -O2|0|macho-x86_64"
  "windows-arm64-O2|zig:aarch64-windows-gnu|-std=c++17 -O2 -static|0|pe-arm64"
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

# The unsigned little-endian integer of BYTES (1, 2 or 4) bytes at OFFSET in
# FILE; empty where the file is shorter.
le_uint() {
  od -An --endian=little -tu"$3" -j"$2" -N"$3" "$1" 2>/dev/null | tr -d ' \n'
}

# What the runners that check a header look for, as the ok line says it.
header_kind() {
  case $1 in
    macho-arm64) echo "a Mach-O arm64 executable" ;;
    macho-x86_64) echo "a Mach-O x86-64 executable" ;;
    pe-arm64) echo "a PE console executable for machine 0xAA64" ;;
  esac
}

# Prints nothing when FILE's header is that of KIND (macho-arm64,
# macho-x86_64, pe-arm64), otherwise the fields found.
header_mismatch() {
  local file=$1 kind=$2
  case $kind in
    macho-*)
      # mach_header_64, little-endian: magic MH_MAGIC_64, cputype
      # (CPU_TYPE_ARM64 or CPU_TYPE_X86_64), cpusubtype, filetype MH_EXECUTE.
      local cpu=$((0x0100000c)) magic type filetype
      [ "$kind" = macho-arm64 ] || cpu=$((0x01000007))
      magic=$(le_uint "$file" 0 4)
      type=$(le_uint "$file" 4 4)
      filetype=$(le_uint "$file" 12 4)
      if [ "$magic" != $((0xfeedfacf)) ] || [ "$type" != "$cpu" ] || [ "$filetype" != 2 ]; then
        echo "magic '$magic', cputype '$type', filetype '$filetype'"
      fi
      ;;
    pe-arm64)
      # "MZ", the offset of the PE signature at 0x3c, the signature "PE\0\0";
      # the COFF header: machine IMAGE_FILE_MACHINE_ARM64, characteristics
      # with IMAGE_FILE_EXECUTABLE_IMAGE (0x2) and without IMAGE_FILE_DLL
      # (0x2000); the optional header: magic PE32+ (0x20b), subsystem
      # IMAGE_SUBSYSTEM_WINDOWS_CUI (3).
      local mz pe sig machine flags magic subsystem
      mz=$(le_uint "$file" 0 2)
      pe=$(le_uint "$file" 60 4)
      pe=${pe:-0}
      sig=$(le_uint "$file" "$pe" 4)
      machine=$(le_uint "$file" $((pe + 4)) 2)
      flags=$(le_uint "$file" $((pe + 22)) 2)
      magic=$(le_uint "$file" $((pe + 24)) 2)
      subsystem=$(le_uint "$file" $((pe + 24 + 68)) 2)
      if [ "$mz" != $((0x5a4d)) ] || [ "$sig" != $((0x4550)) ] || [ "$machine" != $((0xaa64)) ] ||
        [ $((${flags:-0} & 0x2002)) -ne 2 ] || [ "$magic" != $((0x20b)) ] || [ "$subsystem" != 3 ]; then
        echo "MZ '$mz', signature '$sig', machine '$machine', characteristics '$flags'," \
          "optional header '$magic', subsystem '$subsystem'"
      fi
      ;;
  esac
}

# Runs COMMAND... as a person does, typed into the interactive SHELL (bash,
# dash) on a new pseudo-terminal, and prints nothing when it writes the
# report EXPECTED (with the terminal's CR LF), shows no prompt, exits 0
# within 20 s without a key pressed and leaves the terminal's modes as they
# were; otherwise what went wrong. The WebAssembly build must not pause.
not_as_at_terminal() {
  python3 - "$@" <<'PY'
import os, pty, re, select, shlex, sys, termios, time
shell, expected, command = sys.argv[1], sys.argv[2], sys.argv[3:]
report = open(expected, "rb").read().replace(b"\n", b"\r\n")
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(PS1="$ ", TERM="dumb")
    os.execvp(shell, [shell] + (["--norc"] if shell == "bash" else []) + ["-i"])
def read_until(marker, seconds):
    seen, end = b"", time.monotonic() + seconds
    while not re.search(marker, seen) and time.monotonic() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen
problem = ""
try:
    # The markers are put together by the shell: the terminal's echo of the
    # typed line does not hold them. The modes are compared with the shell
    # waiting at its prompt both times (bash's line editing sets its own
    # while it reads a line, and has set them before it shows the prompt).
    os.write(fd, b"echo re''ady\n")
    read_until(rb"ready\r\n\$ ", 10)
    before = termios.tcgetattr(fd)
    os.write(fd, (shlex.join(command) + "; echo status''=$?\n").encode())
    seen = read_until(rb"status=\d+\r\n\$ ", 20)
    if b"status=" not in seen:
        problem = "no exit within 20 s without a key (a pause?)"
    elif b"status=0\r\n" not in seen:
        problem = "exit status not 0"
    elif report not in seen:
        problem = "not the report"
    elif b"Press" in seen:
        problem = "a prompt"
    elif termios.tcgetattr(fd) != before:
        problem = "terminal modes changed"
    if problem:
        problem += ": " + repr(seen[-300:])
finally:
    # A command still running (a pause) is ended with its process group,
    # then the shell.
    try:
        foreground = os.tcgetpgrp(fd)
        if foreground != pid:
            os.killpg(foreground, 9)
    except OSError:
        pass  # the terminal or the group has gone already
    os.write(fd, b"exit\n")
    read_until(rb"\0", 2)  # until the shell has gone
    os.kill(pid, 9)
    os.waitpid(pid, 0)
print(problem, end="")
PY
}

# Builds and checks one variant; prints one line, returns non-zero on failure.
check_variant() {
  local name=$1 cxx=$2 flags=$3 eval_method=$4 runner=$5 evaluation=${6:-}
  local dir=$work/$name log=$work/$name.log expected=$golden exe run=() path_seen=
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
    native | macho-*) ;;
    pe-arm64) exe=$exe.exe ;;
    wasi)
      if ! command -v node >/dev/null; then
        echo "FAIL $name: no node to run the module (Debian's nodejs)"
        return 1
      fi
      exe=$exe.wasm
      run=(node "$root/tests/wasi-run.cjs")
      ;;
    wine)
      exe=$exe.exe
      expected=$work/golden-crlf.txt
      run=("$root/tools/wine-run")
      # The prefix the matrix boots beside the builds (below), once finished:
      # a wine-run that found none would boot its own and say so on stderr.
      local tries=0
      until [ -e "$WINEPREFIX/.newton-ready" ] || [ "$tries" -ge 1500 ]; do
        sleep 0.2
        tries=$((tries + 1))
      done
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
  if ! cmake_build "$dir" "$cxx" "$flags" newton >>"$log" 2>&1; then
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
    macho-* | pe-*)
      local mismatch
      mismatch=$(header_mismatch "$exe" "$runner")
      if [ -n "$mismatch" ]; then
        echo "FAIL $name: $exe is not $(header_kind "$runner") ($mismatch)"
        return 1
      fi
      echo "ok   $name (${cxx#zig:} $flags, linked: $(header_kind "$runner"), not run)"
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
  # The whole run's cost (bench/instructions.sh: at the C floor, no C++
  # runtime loaded, no heap block or process of its own) with every native
  # compiler at -O2: a compiler or linker that would load libstdc++ where
  # Debian's GCC does not fails here.
  if [ "$runner" = native ] && [ "$(last_flag -O "$flags")" = -O2 ] && [[ $flags != *-static* ]]; then
    if ! bash "$root/bench/instructions.sh" "$exe" >"$dir/cost.txt" 2>&1; then
      echo "FAIL $name: the whole run's cost misses its targets:"
      sed 's/^/    /' "$dir/cost.txt"
      return 1
    fi
    path_seen=", whole run at the C floor"
  fi
  if [ "$runner" = wasi ]; then
    local sh problem
    for sh in bash dash; do
      problem=$(not_as_at_terminal "$sh" "$golden" "${run[@]}" "$exe")
      if [ -n "$problem" ]; then
        echo "FAIL $name: typed into $sh at a terminal: $problem"
        return 1
      fi
    done
    path_seen=", at a terminal under bash and dash: no pause"
  fi
  if [ -n "$evaluation" ]; then
    local probe=$dir/evaluation_path got
    # shellcheck disable=SC2086
    if ! $cxx $flags -Wall -Wextra -Werror -I"$root" "$root/tests/evaluation_path.cpp" \
      "$dir/interpolation/libinterpolation.a" -o "$probe" >>"$log" 2>&1; then
      echo "FAIL $name: tests/evaluation_path.cpp does not build; see $log"
      return 1
    fi
    got=$("${run[@]}" "$probe" 2>>"$log")
    if [ "$got" != "$evaluation" ]; then
      echo "FAIL $name: Newton() takes the '$got' evaluation here, not the $evaluation one"
      return 1
    fi
    path_seen=", Newton() $evaluation"
  fi
  echo "ok   $name ($cxx $flags${run:+, run by ${run[*]}}$path_seen)"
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

# The wine prefix is made while the builds run; the Windows variants wait
# for it to be finished (up to 5 minutes) before their wine-run.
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
  IFS='|' read -r name cxx flags method runner evaluation <<<"$v"
  run_limited eval 'check_variant "$name" "$cxx" "$flags" "$method" "$runner" "$evaluation" >"$work/$name.result" 2>&1'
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
