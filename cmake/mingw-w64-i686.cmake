# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
# i686 with x87 arithmetic, as the compiler does by default, so that this
# build is one with excess precision (FLT_EVAL_METHOD 2). Executables are
# linked statically; tests run under 32-bit wine through tools/wine-run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NEWTON_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
