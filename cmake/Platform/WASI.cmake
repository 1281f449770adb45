# The WebAssembly System Interface as a CMake system (CMake 3.25 knows none):
# cmake/zig.cmake names it for wasm32-wasi and puts this folder on the
# module path. A WASI program is one module, newton.wasm, run by a runtime
# (node's WASI, wasmtime).
set(WASI 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
