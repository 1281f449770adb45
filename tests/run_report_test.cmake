# The golden-report check (run_report.cmake) with one planted difference
# each time, in the golden file or in the line ends it expects: it must fail,
# on its comparison, for both of its runs. A comparison that could not fail (of the
# output with itself, say) would pass any report.
# Usage: cmake -DRUN_REPORT=run_report.cmake, then run_report.cmake's own
#              -DNEWTON=... [-DEMULATOR=...] -DGOLDEN=... -DLINE_END=...
#              -DWORK_DIR=... -P run_report_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(READ ${GOLDEN} golden_text)

# The planted changes, each small enough to be missed by a loose comparison.
# In the golden file: the first row's last digit, one more (a 9 becomes a 0),
# and the last line without its line end.
string(FIND "${golden_text}" "\n" first_end)
math(EXPR last_digit_at "${first_end} - 1")
string(SUBSTRING "${golden_text}" 0 ${last_digit_at} before)
string(SUBSTRING "${golden_text}" ${last_digit_at} 1 digit)
string(SUBSTRING "${golden_text}" ${first_end} -1 after)
math(EXPR digit "(${digit} + 1) % 10")
set(text_digit "${before}${digit}${after}")
string(REGEX REPLACE "\n$" "" text_last_line_end "${golden_text}")
set(line_end_digit ${LINE_END})
set(line_end_last_line_end ${LINE_END})
# The golden file as it stands, but the other line ends expected (LF where
# the program writes CR LF, CR LF where it writes LF).
set(text_other_line_ends "${golden_text}")
if(LINE_END STREQUAL "CRLF")
  set(line_end_other_line_ends LF)
else()
  set(line_end_other_line_ends CRLF)
endif()

foreach(plant digit last_line_end other_line_ends)
  set(dir ${WORK_DIR}/${plant})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/golden.txt "${text_${plant}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/golden.txt ${GOLDEN}
    RESULT_VARIABLE differ)
  if(differ EQUAL 0 AND line_end_${plant} STREQUAL LINE_END)
    message(SEND_ERROR "${plant}: nothing planted: the golden file and line ends as they are")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DNEWTON=${NEWTON} -DEMULATOR=${EMULATOR} -DGOLDEN=${dir}/golden.txt
      -DLINE_END=${line_end_${plant}} -DWORK_DIR=${dir}/run -P ${RUN_REPORT}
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
