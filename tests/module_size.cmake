# Fails when the file MODULE is larger than LIMIT bytes, saying both sizes.
# Usage: cmake -DMODULE=... -DLIMIT=... -P module_size.cmake
file(SIZE "${MODULE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${MODULE} is ${size} bytes, over its bound of ${LIMIT}")
endif()
message(STATUS "${MODULE}: ${size} bytes (bound ${LIMIT})")
