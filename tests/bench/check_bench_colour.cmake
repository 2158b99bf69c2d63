cmake_minimum_required(VERSION 3.16)

# Runs the frame benchmark briefly with each --benchmark_color value and checks whether its
# output holds terminal colour codes: only when colour is asked for. The output goes to a
# pipe here, which is no terminal, so "auto" means no colour.
#   cmake -DBENCH=<bench_frames> -P check_bench_colour.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../support/case_table.cmake)

string(ASCII 27 escape)
# flag | colour expected
set(cases "--benchmark_color=false|no" "--benchmark_color=no|no" "--benchmark_color=auto|no" "|no"
          "--benchmark_color=true|yes")
set(failures "")
foreach(case IN LISTS cases)
  case_fields("${case}" flag expected)
  execute_process(COMMAND "${BENCH}" "--benchmark_filter=^frameCrc32/1024$" --benchmark_min_time=0.001 ${flag}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}" "${escape}[" at)
  if(at EQUAL -1)
    set(coloured no)
  else()
    set(coloured yes)
  endif()
  if(NOT rc EQUAL 0 OR NOT out MATCHES "frameCrc32/1024" OR NOT coloured STREQUAL expected)
    list(APPEND failures "'${flag}': exit ${rc}, colour ${coloured}, expected ${expected}:\n${out}${err}")
  endif()
endforeach()
fail_with_cases(${failures})
