# The golden-report check (run_report.cmake) on golden files that differ from
# the program's report by one planted change each: it must fail, on its
# comparison, for both of its runs. A comparison that could not fail (of the
# output with itself, say) would pass any report.
# Usage: cmake -DRUN_REPORT=run_report.cmake, then run_report.cmake's own
#              -DNEWTON=... [-DEMULATOR=...] -DGOLDEN=... -DLINE_END=...
#              -DWORK_DIR=... -P run_report_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(READ ${GOLDEN} golden_text)

# The planted changes, each small enough to be missed by a loose comparison.
# The first row's last digit, one more (a 9 becomes a 0).
string(FIND "${golden_text}" "\n" first_end)
math(EXPR last_digit_at "${first_end} - 1")
string(SUBSTRING "${golden_text}" 0 ${last_digit_at} before)
string(SUBSTRING "${golden_text}" ${last_digit_at} 1 digit)
string(SUBSTRING "${golden_text}" ${first_end} -1 after)
math(EXPR digit "(${digit} + 1) % 10")
set(plant_digit "${before}${digit}${after}")
# The last line without its line end.
string(REGEX REPLACE "\n$" "" plant_last_line_end "${golden_text}")
# Every line end as CR LF (with LINE_END CRLF: CR CR LF).
string(REPLACE "\n" "\r\n" plant_crlf "${golden_text}")

set(failures 0)
foreach(plant digit last_line_end crlf)
  set(dir ${WORK_DIR}/${plant})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/golden.txt "${plant_${plant}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/golden.txt ${GOLDEN}
    RESULT_VARIABLE same)
  if(same EQUAL 0)
    message(SEND_ERROR "${plant}: the planted golden file is the golden file")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DNEWTON=${NEWTON} -DEMULATOR=${EMULATOR} -DGOLDEN=${dir}/golden.txt
      -DLINE_END=${LINE_END} -DWORK_DIR=${dir}/run -P ${RUN_REPORT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # Failed, by both comparisons, and for nothing else.
  set(wrong "")
  if(status EQUAL 0)
    string(APPEND wrong " status 0;")
  endif()
  foreach(run no_arguments with_arguments)
    if(NOT out MATCHES "${run}: report differs")
      string(APPEND wrong " no difference reported for ${run};")
    endif()
  endforeach()
  if(out MATCHES "exit status|on stderr|was run")
    string(APPEND wrong " another check failed too;")
  endif()
  if(wrong STREQUAL "")
    message(STATUS "ok   ${plant}: the report differs, for both runs")
  else()
    message(SEND_ERROR "${plant}:${wrong} run_report.cmake printed:\n${out}")
  endif()
endforeach()
