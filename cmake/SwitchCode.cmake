# The HID switch code: eight ASCII characters agreed with the device firmware, which restarts
# into its serial boot loader when it receives them in the switch report.
set(BOOT_SWITCH_CODE "NQBOOTCD" CACHE STRING "The eight printable ASCII characters of the HID switch report")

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
