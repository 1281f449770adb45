# Cross builds with zig's clang, which carries musl, wasi-libc, MinGW-w64 and
# the macOS SDK's headers and link stubs: NEWTON_ZIG is the zig program,
# NEWTON_ZIG_TARGET its target, such as aarch64-linux-musl, aarch64-macos,
# aarch64-windows-gnu or wasm32-wasi. Either may come from the environment;
# without NEWTON_ZIG, the zig that tools/install-deps zig installs: in
# ZIG_HOME, or in newton/zig-0.11.0-x64 in the user's cache folder.
if(NOT DEFINED ENV{NEWTON_ZIG})
  if(DEFINED ENV{ZIG_HOME})
    set(ENV{NEWTON_ZIG} "$ENV{ZIG_HOME}/zig")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ENV{NEWTON_ZIG} "$ENV{XDG_CACHE_HOME}/newton/zig-0.11.0-x64/zig")
  elseif(DEFINED ENV{HOME})
    set(ENV{NEWTON_ZIG} "$ENV{HOME}/.cache/newton/zig-0.11.0-x64/zig")
  endif()
endif()
set(NEWTON_ZIG "$ENV{NEWTON_ZIG}" CACHE FILEPATH "The zig program")
set(NEWTON_ZIG_TARGET "$ENV{NEWTON_ZIG_TARGET}" CACHE STRING "zig's target")
if(NOT NEWTON_ZIG_TARGET)
  message(FATAL_ERROR "cmake/zig.cmake needs NEWTON_ZIG_TARGET, zig's target")
endif()
if(NOT EXISTS "${NEWTON_ZIG}")
  message(FATAL_ERROR "cmake/zig.cmake: no zig at '${NEWTON_ZIG}' (tools/install-deps zig "
                      "installs it; NEWTON_ZIG names another)")
endif()
# try_compile projects see them too.
set(ENV{NEWTON_ZIG} "${NEWTON_ZIG}")
set(ENV{NEWTON_ZIG_TARGET} "${NEWTON_ZIG_TARGET}")

string(REGEX MATCH "^[^-]+" NEWTON_ZIG_ARCH "${NEWTON_ZIG_TARGET}")
# The system, named by the target's second word (zig's os), so that CMake
# and our own CMakeLists choose by it: WIN32, APPLE, WASI.
if(NEWTON_ZIG_TARGET MATCHES "^[^-]+-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(NEWTON_ZIG_TARGET MATCHES "^[^-]+-windows")
  set(CMAKE_SYSTEM_NAME Windows)
elseif(NEWTON_ZIG_TARGET MATCHES "^[^-]+-wasi")
  set(CMAKE_SYSTEM_NAME WASI)
elseif(NEWTON_ZIG_TARGET MATCHES "^[^-]+-linux")
  set(CMAKE_SYSTEM_NAME Linux)
else()
  message(FATAL_ERROR "cmake/zig.cmake: no system known for the target ${NEWTON_ZIG_TARGET}")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${NEWTON_ZIG_ARCH})
# Platform/WASI.cmake, beside this file.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

# The compiler as a list: the program, then its mandatory arguments.
set(CMAKE_CXX_COMPILER "${NEWTON_ZIG};c++;-target;${NEWTON_ZIG_TARGET}")

# zig's own archiver and index, which write what its linker reads (also for
# Mach-O), through scripts in the build folder: CMake runs a program, not a
# program and a subcommand.
foreach(tool ar ranlib)
  file(WRITE ${CMAKE_BINARY_DIR}/zig-${tool} "#!/bin/sh\nexec '${NEWTON_ZIG}' ${tool} \"$@\"\n")
  file(CHMOD ${CMAKE_BINARY_DIR}/zig-${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_AR ${CMAKE_BINARY_DIR}/zig-ar CACHE FILEPATH "zig ar")
set(CMAKE_RANLIB ${CMAKE_BINARY_DIR}/zig-ranlib CACHE FILEPATH "zig ranlib")
