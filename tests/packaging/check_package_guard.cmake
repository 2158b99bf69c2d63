cmake_minimum_required(VERSION 3.16)

# The package step and the switch code: a build with the made-up code of the emulated devices
# is refused, a build with a given code is packaged. Each case configures the package tree
# (the project's switch code and packaging, without its programs) and runs cpack -G DEB on it.
#
#   cmake -DSOURCE_DIR=<top of the project> -DSCRATCH_DIR=<empty-able dir> -DCPACK_COMMAND=<cpack>
#         -P check_package_guard.cmake

foreach(var SOURCE_DIR SCRATCH_DIR CPACK_COMMAND)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../support/case_table.cmake)

set(refusal "made-up switch code of the emulated devices")

# case: name | configure options | what cpack must do (refuse / package)
set(cases
  "a build with the tests|-DBOOT_BUILD_TESTS=ON|refuse"
  "a build with the emulator only|-DBOOT_BUILD_TESTS=OFF -DBOOT_BUILD_EMULATOR=ON|refuse"
  "the made-up code given by hand|-DBOOT_BUILD_TESTS=ON -DBOOT_SWITCH_CODE=NQBOOTCD|refuse"
  "a build for real devices with a given code|-DBOOT_BUILD_TESTS=OFF -DBOOT_BUILD_EMULATOR=OFF -DBOOT_SWITCH_CODE=AB3d-7x!|package"
  "a build with the tests and a given code|-DBOOT_BUILD_TESTS=ON -DBOOT_SWITCH_CODE=AB3d-7x!|package")

set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  case_fields("${case}" name options expected)
  separate_arguments(options UNIX_COMMAND "${options}")
  math(EXPR number "${number} + 1")
  set(tree "${SCRATCH_DIR}/${number}")
  file(REMOVE_RECURSE "${tree}")

  execute_process(COMMAND ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/package_tree" -B "${tree}"
                          "-DBOOT_SOURCE_DIR=${SOURCE_DIR}" ${options}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${name}: the configure step failed (${rc}):\n${out}${err}")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_COMMAND} -G DEB WORKING_DIRECTORY "${tree}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB debs "${tree}/*.deb")
  if(expected STREQUAL "refuse")
    if(rc EQUAL 0 OR debs OR NOT err MATCHES "${refusal}")
      list(APPEND failures "${name}: cpack exit ${rc}, packages '${debs}', expected a refusal:\n${out}${err}")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT debs)
    list(APPEND failures "${name}: cpack exit ${rc}, no package, expected one:\n${out}${err}")
  endif()
  message(STATUS "${name}: cpack exit ${rc} (${expected} expected)")
endforeach()

file(REMOVE_RECURSE "${SCRATCH_DIR}")
fail_with_cases(${failures})
