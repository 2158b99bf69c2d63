# The table of cases of a test script run with cmake -P: each case one string of fields
# separated by "|" (no ";", which would split the list), and the failures collected on the way.

# case_fields(CASE VAR...): the fields of CASE, in order, into the variables named (a function:
# a macro would read the backslashes of a field once more)
function(case_fields case)
  string(REPLACE "|" ";" fields "${case}")
  set(index 0)
  foreach(var IN LISTS ARGN)
    list(GET fields ${index} value)
    set(${var} "${value}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# fail_with_cases(FAILURES...): ends the script with every failure collected, if there is one
function(fail_with_cases)
  if(ARGN)
    list(JOIN ARGN "\n" text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
