cmake_minimum_required(VERSION 3.16)

# scripts/quietly, as the scripts run the build and apt-get through it: a step that succeeds
# shows nothing; one that fails shows what failed, its exit status and its whole output (both
# streams, in order) on standard error, and passes its exit status on.
#   cmake -DQUIETLY=<scripts/quietly> -P check_quiet_steps.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../support/case_table.cmake)

# name | shell command (no semicolon: it would split the list) | exit status | standard error (regular expression, "." for a semicolon); nothing on stdout
set(cases
  "a step that succeeds|echo chatter && echo warning >&2 && exit 0|0|^$"
  "a step that fails|echo compiling a.cpp && echo 'a.cpp:3: error: x' >&2 && echo compiling b.cpp && exit 3|3|^building failed \\(exit status 3\\). its output:\ncompiling a.cpp\na.cpp:3: error: x\ncompiling b.cpp\n$"
  "a step that fails silently|exit 1|1|^building failed \\(exit status 1\\). its output:\n$")
set(failures "")
foreach(case IN LISTS cases)
  case_fields("${case}" name command expected_status expected_err)
  execute_process(COMMAND "${QUIETLY}" building bash -c "${command}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_status OR NOT out STREQUAL "" OR NOT err MATCHES "${expected_err}")
    list(APPEND failures "${name}: exit ${rc} (expected ${expected_status}), stdout '${out}', stderr '${err}'")
  endif()
endforeach()
fail_with_cases(${failures})
