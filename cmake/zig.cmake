# Cross builds with zig's clang, which carries musl and the macOS SDK's
# headers and link stubs: NEWTON_ZIG is the zig program (tools/install-deps
# zig puts zig 0.11 in the user's cache), NEWTON_ZIG_TARGET its target, such
# as aarch64-linux-musl or aarch64-macos.
set(NEWTON_ZIG "$ENV{NEWTON_ZIG}" CACHE FILEPATH "The zig program")
set(NEWTON_ZIG_TARGET "$ENV{NEWTON_ZIG_TARGET}" CACHE STRING "zig's target")
if(NOT NEWTON_ZIG OR NOT NEWTON_ZIG_TARGET)
  message(FATAL_ERROR "cmake/zig.cmake needs NEWTON_ZIG and NEWTON_ZIG_TARGET")
endif()
# try_compile projects see them too.
set(ENV{NEWTON_ZIG} "${NEWTON_ZIG}")
set(ENV{NEWTON_ZIG_TARGET} "${NEWTON_ZIG_TARGET}")

string(REGEX MATCH "^[^-]+" NEWTON_ZIG_ARCH "${NEWTON_ZIG_TARGET}")
if(NEWTON_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
else()
  set(CMAKE_SYSTEM_NAME Linux)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${NEWTON_ZIG_ARCH})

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
