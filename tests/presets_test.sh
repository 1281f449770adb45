#!/usr/bin/env bash
# The presets' promise on warnings, by its effect: in every configure preset
# but the builds users make, a compiler warning in the project's code stops
# the build; in release and wasm it is printed and the build goes on.
#
# Each preset is configured for real, into a private folder and without
# tests, with one more target: a file whose only fault is a narrowing
# conversion that -Wconversion reports (not -Wall), compiled with the
# project's warning options as each of its own sources is. Then that target
# alone is built. A preset whose toolchain does not configure here (a cross
# compiler not installed) is tried with the host compiler, and said so.
#
# Usage: tests/presets_test.sh   Exit status 0 when every preset agrees.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

cat >"$work/probe.cpp" <<'EOF'
float narrow(double v) { return v; }
EOF
# Read at the end of the project's project() call; the target is added once
# the top-level CMakeLists.txt has defined newton_warnings.
cat >"$work/probe.cmake" <<'EOF'
set(warning_probe_source "${CMAKE_CURRENT_LIST_DIR}/probe.cpp")
function(add_warning_probe)
  add_library(warning_probe OBJECT EXCLUDE_FROM_ALL "${warning_probe_source}")
  target_link_libraries(warning_probe PRIVATE newton_warnings)
endfunction()
cmake_language(DEFER CALL add_warning_probe)
EOF

failed=0
presets=$(cmake -S "$root" --list-presets=configure | sed -n 's/^ *"\([^"]*\)".*/\1/p')
if [ -z "$presets" ]; then
  echo "FAIL: cmake --list-presets named no configure preset"
  exit 1
fi
# configure [ARG...]: configures $preset into $dir, with the probe, log in $log.
configure() {
  cmake -S "$root" --preset "$preset" -B "$dir" -DBUILD_TESTING=OFF \
    -DCMAKE_PROJECT_newton_INCLUDE="$work/probe.cmake" "$@" >"$log" 2>&1
}
for preset in $presets; do
  dir=$work/$preset log=$work/$preset.log compiler=''
  if ! configure; then
    rm -rf "$dir"
    compiler=', the host compiler: its own toolchain does not configure here'
    if ! configure -DCMAKE_TOOLCHAIN_FILE=; then
      echo "FAIL $preset: does not configure, not even with the host compiler:"
      tail -n 5 "$log" | sed 's/^/    /'
      failed=1
      continue
    fi
  fi
  cmake --build "$dir" --target warning_probe >"$log" 2>&1
  status=$?
  # The compiler CMake found, its folder left out: c++, zig, i686-w64-...
  used=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  compiler=" (${used##*/}$compiler)"
  # The compiler's own tag on the diagnostic, which the command line does not
  # contain: [-Wfloat-conversion] or [-Werror=float-conversion] from GCC,
  # [-Wimplicit-float-conversion] or [-Werror,-W...] from Clang.
  case $preset in
    release | wasm)
      if [ "$status" -eq 0 ] && grep -q 'warning:.*\[-W' "$log"; then
        echo "ok   $preset: the warning is printed and the build goes on$compiler"
        continue
      fi
      echo "FAIL $preset: expected the probe to build with a warning; status $status:" ;;
    *)
      if [ "$status" -ne 0 ] && grep -q 'error:.*\[-Werror' "$log"; then
        echo "ok   $preset: the warning stops the build$compiler"
        continue
      fi
      echo "FAIL $preset: expected the warning to stop the build; status $status:" ;;
  esac
  tail -n 8 "$log" | sed 's/^/    /'
  failed=1
done
exit $failed
