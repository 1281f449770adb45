# Runs the newton program with standard input not a terminal and checks its
# report against the golden file, byte for byte.
# Usage: cmake -DNEWTON=... -DGOLDEN=... -DWORK_DIR=... -P run_report.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/bin)

# A PAUSE first in PATH that leaves a mark if anything runs it.
set(marker ${WORK_DIR}/pause-was-run)
file(WRITE ${WORK_DIR}/PAUSE "#!/bin/sh\ntouch '${marker}'\n")
file(COPY ${WORK_DIR}/PAUSE DESTINATION ${WORK_DIR}/bin
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

function(run_case name)
  set(out ${WORK_DIR}/${name}.out)
  set(err ${WORK_DIR}/${name}.err)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" ${NEWTON} ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE ${out} ERROR_FILE ${err}
    RESULT_VARIABLE status TIMEOUT 30)
  if(NOT status STREQUAL "0")
    message(SEND_ERROR "${name}: exit status '${status}', expected 0")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out} ${GOLDEN} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    file(READ ${out} got)
    message(SEND_ERROR "${name}: report differs from ${GOLDEN}; got:\n${got}")
  endif()
  file(READ ${err} err_text)
  if(NOT err_text STREQUAL "")
    message(SEND_ERROR "${name}: expected nothing on stderr, got:\n${err_text}")
  endif()
endfunction()

run_case(no_arguments)
run_case(with_arguments --help -x 1 "two words" PAUSE)

if(EXISTS ${marker})
  message(SEND_ERROR "a PAUSE found in PATH was run")
endif()
