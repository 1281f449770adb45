# Runs the newton program with standard input not a terminal and checks its
# report against the golden file, byte for byte: with LINE_END CRLF, against
# the golden file with each LF written as CR LF, as a Windows text stream
# writes it. On POSIX systems a PAUSE first in PATH must not be run.
# Usage: cmake -DNEWTON=... [-DEMULATOR=...] -DGOLDEN=... -DLINE_END=LF|CRLF
#              -DWORK_DIR=... -P run_report.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/bin)

set(expected ${GOLDEN})
if(LINE_END STREQUAL "CRLF")
  file(READ ${GOLDEN} golden_text)
  string(REPLACE "\n" "\r\n" golden_text "${golden_text}")
  set(expected ${WORK_DIR}/golden-crlf.txt)
  file(WRITE ${expected} "${golden_text}")
endif()

# A PAUSE first in PATH that leaves a mark if anything runs it.
set(marker ${WORK_DIR}/pause-was-run)
file(WRITE ${WORK_DIR}/PAUSE "#!/bin/sh\ntouch '${marker}'\n")
file(COPY ${WORK_DIR}/PAUSE DESTINATION ${WORK_DIR}/bin
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

function(run_case name)
  set(out ${WORK_DIR}/${name}.out)
  set(err ${WORK_DIR}/${name}.err)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" ${EMULATOR} ${NEWTON} ${ARGN}
    INPUT_FILE /dev/null OUTPUT_FILE ${out} ERROR_FILE ${err}
    RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status STREQUAL "0")
    message(SEND_ERROR "${name}: exit status '${status}', expected 0")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out} ${expected}
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    file(READ ${out} got)
    message(SEND_ERROR "${name}: report differs from ${expected}; got:\n${got}")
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
