# The HID switch code: eight ASCII characters agreed with the device firmware, which restarts
# into its serial boot loader when it receives them in the switch report.
#
# A build that can reach real devices (neither tests nor the emulator: the tool for
# scripts/run, the Debian package) must be given the code. Builds with the tests or the
# emulator (the demo, the benchmarks) use a made-up code that the emulated devices share.
set(BOOT_SWITCH_CODE "" CACHE STRING "The eight printable ASCII characters of the HID switch report")

set(_boot_made_up_switch_code "NQBOOTCD")
set(_boot_switch_code_how
    "Give the code agreed with the device firmware: cmake -DBOOT_SWITCH_CODE=<eight characters> ... "
    "(scripts/run takes it from the environment: BOOT_SWITCH_CODE=<eight characters> scripts/run)")
if(NOT BOOT_BUILD_TESTS AND NOT BOOT_BUILD_EMULATOR)
  if(BOOT_SWITCH_CODE STREQUAL "")
    message(FATAL_ERROR
      "This build can reach real devices, and no BOOT_SWITCH_CODE is given: every attempt "
      "would end in \"serial not found\". " ${_boot_switch_code_how})
  elseif(BOOT_SWITCH_CODE STREQUAL _boot_made_up_switch_code)
    message(FATAL_ERROR
      "BOOT_SWITCH_CODE \"${BOOT_SWITCH_CODE}\" is the made-up code of the emulated devices, "
      "which no real device answers. " ${_boot_switch_code_how})
  endif()
elseif(BOOT_SWITCH_CODE STREQUAL "")
  set(BOOT_SWITCH_CODE "${_boot_made_up_switch_code}")
  message(STATUS "Switch code: made up for the emulated devices (tests, demo, benchmarks); "
                 "the tool of this build does not switch real devices")
endif()

# the package refuses a tool built with it (packaging/)
if(BOOT_SWITCH_CODE STREQUAL _boot_made_up_switch_code)
  set(BOOT_SWITCH_CODE_MADE_UP ON)
else()
  set(BOOT_SWITCH_CODE_MADE_UP OFF)
endif()

string(LENGTH "${BOOT_SWITCH_CODE}" _boot_switch_code_length)
if(NOT _boot_switch_code_length EQUAL 8 OR NOT BOOT_SWITCH_CODE MATCHES "^[ -~]+$")
  message(FATAL_ERROR
    "BOOT_SWITCH_CODE must be exactly eight printable ASCII characters (0x20 to 0x7e); "
    "got \"${BOOT_SWITCH_CODE}\" (${_boot_switch_code_length} characters)")
endif()

# spell it as a C string literal: only the backslash and the double quote need escaping
string(REPLACE "\\" "\\\\" BOOT_SWITCH_CODE_LITERAL "${BOOT_SWITCH_CODE}")
string(REPLACE "\"" "\\\"" BOOT_SWITCH_CODE_LITERAL "${BOOT_SWITCH_CODE_LITERAL}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/switch_code.h.in ${CMAKE_BINARY_DIR}/generated/switch_code.h @ONLY)

add_library(boot_switch_code INTERFACE)
target_include_directories(boot_switch_code INTERFACE ${CMAKE_BINARY_DIR}/generated)
