# Runs the demo unattended in a fresh working directory and checks what it reports.
#   -DDEMO=<program> -DWORK_DIR=<dir> [-DARGS=<arguments separated by spaces>]
#   -DEXPECT=line : exit 0, "N passed, M failed" alone on a line equal to SUMMARY, then the
#                   summary of the line's history (ATTEMPTS, and the failure at step 4), the
#                   failing device's line with its step and log file, and that log file on disk
#   -DEXPECT=timeout : a non-zero exit that says it timed out, after the summary lines
file(REMOVE_RECURSE "${WORK_DIR}")
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND "${DEMO}" --unattended --dir "${WORK_DIR}" ${args}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message("--- stdout\n${out}--- stderr\n${err}--- exit ${rc}")

if(EXPECT STREQUAL "line")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo exited with ${rc}, expected 0")
  endif()
  if(NOT out MATCHES "(^|\n)${SUMMARY}\n\nhistory of this line \\(firmware-line-history summary\\):\n(.*)$")
    message(FATAL_ERROR "no line \"${SUMMARY}\" alone, followed by the history's summary")
  endif()
  set(history "${CMAKE_MATCH_2}")
  if(NOT history MATCHES "\nattempts +${ATTEMPTS}\n" OR NOT history MATCHES "\n +4  chip model +1\n")
    message(FATAL_ERROR "the history's summary does not show ${ATTEMPTS} and the failure at step 4")
  endif()
  if(NOT out MATCHES "(^|\n)device ${FAILING}: FAILED after [0-9.]+ s \\| status \"upgrade fail 4\" \\| step \"[^\n]*LD-B7\" \\| log ([^\n]*Log/[^\n]*log\\.txt) \\(as expected\\)\n")
    message(FATAL_ERROR "no line for device ${FAILING} failing at the chip model with its log file")
  endif()
  set(log "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${log}")
    message(FATAL_ERROR "the failure log ${log} is not there")
  endif()
  file(GLOB logs "${WORK_DIR}/Log/*")
  list(LENGTH logs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one failure log, found ${count}: ${logs}")
  endif()
elseif(EXPECT STREQUAL "timeout")
  if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the demo exited with \"${rc}\", expected a non-zero exit code")
  endif()
  if(NOT err MATCHES "timed out after")
    message(FATAL_ERROR "the demo did not say that it timed out")
  endif()
  if(NOT out MATCHES "(^|\n)[0-9]+ passed, [0-9]+ failed\n\nhistory of this line")
    message(FATAL_ERROR "no summary line, followed by the history's, at the end")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be line or timeout")
endif()
