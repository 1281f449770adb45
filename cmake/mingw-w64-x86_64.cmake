# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# Executables are linked statically; tests run under wine through tools/wine-run.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NEWTON_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
