# Derives the report from its model and compares it with the golden file.
# Usage: cmake -DPYTHON=... -DSCRIPT=... -DGOLDEN=... -DOUTPUT=... -P check_derivation.cmake
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "derivation failed its own checks (status ${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${GOLDEN} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${GOLDEN} is not what ${SCRIPT} derives (see ${OUTPUT})")
endif()
