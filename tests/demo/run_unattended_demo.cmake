# Runs the demo unattended in a fresh working directory and checks what it reports.
#   -DDEMO=<program> -DWORK_DIR=<dir> [-DARGS=<arguments separated by spaces>]
#   -DEXPECT=line : exit 0, "N passed, M failed" alone on a line equal to SUMMARY, then the
#                   summary of the line's history (ATTEMPTS, and the failure at step 4), the line
#                   report written into the working directory (a page with its three charts
#                   embedded, nothing fetched from elsewhere), and the explanation of the failing
#                   device's log (its serial number, the chip model step, both models); the
#                   failing device's line with its step and log file, and that log file on disk
#   -DEXPECT=timeout : a non-zero exit that says it timed out; a summary that counts the devices
#                   cut off before their verdict and those that never arrived, each device cut
#                   off named with what the window showed, and the failing device's missing
#                   log said to be for one of these reasons
# Either way, Qt's known-harmless offscreen warnings stay out of its output.
file(REMOVE_RECURSE "${WORK_DIR}")
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND "${DEMO}" --unattended --dir "${WORK_DIR}" ${args}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message("--- stdout\n${out}--- stderr\n${err}--- exit ${rc}")
if(err MATCHES "XDG_RUNTIME_DIR not set|propagateSizeHints")
  message(FATAL_ERROR "a known-harmless Qt warning reached the terminal: \"${CMAKE_MATCH_0}\"")
endif()

if(EXPECT STREQUAL "line")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the demo exited with ${rc}, expected 0")
  endif()
  string(REGEX REPLACE "/.*" "" position "${FAILING}")
  if(NOT out MATCHES "(^|\n)${SUMMARY}\n\nhistory of this line \\(firmware-line-history summary\\):\n(.*)\n\nline report \\(firmware-line-history report --html line-report\\.html\\):\n([^\n]*)\n\nwhy device ${position} failed \\(firmware-line-history explain \"([^\"\n]*)\"\\):\n(.*)$")
    message(FATAL_ERROR "no line \"${SUMMARY}\" alone, followed by the history's summary, the line report and "
                        "the explanation of device ${position}'s failure")
  endif()
  set(history "${CMAKE_MATCH_2}")
  set(report_line "${CMAKE_MATCH_3}")
  set(explained_log "${CMAKE_MATCH_4}")
  set(explanation "${CMAKE_MATCH_5}")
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

  # the report: said where it is, in the working directory, one page with its charts inside
  if(NOT report_line MATCHES "^report of [0-9]+ attempts written to (/[^\n]*/line-report\\.html)$")
    message(FATAL_ERROR "the demo does not say where the line report is: \"${report_line}\"")
  endif()
  set(report "${CMAKE_MATCH_1}")
  if(NOT EXISTS "${report}" OR NOT EXISTS "${WORK_DIR}/line-report.html")
    message(FATAL_ERROR "the line report ${report} is not in the working directory")
  endif()
  file(READ "${report}" page)
  # a CMake list splits at ';', so the charts are counted in a copy without it
  string(REPLACE ";" " " flat "${page}")
  string(REGEX MATCHALL "<img [^>]*src=\"data:image/png base64,[A-Za-z0-9+/]+=*\"" charts "${flat}")
  list(LENGTH charts count)
  if(NOT page MATCHES "^<!DOCTYPE html>" OR NOT count EQUAL 3)
    message(FATAL_ERROR "the line report is not an HTML page with its three charts embedded (${count} found)")
  endif()
  if(page MATCHES "(src|href)=\"?(https?:)?//" OR page MATCHES "url\\(['\"]?(https?:)?//")
    message(FATAL_ERROR "the line report fetches something from elsewhere: \"${CMAKE_MATCH_0}\"")
  endif()

  # the explanation: of the failing device's own log, joined with its record in the history
  get_filename_component(log_name "${log}" NAME)
  if(NOT explained_log STREQUAL "Log/${log_name}")
    message(FATAL_ERROR "the explanation is of \"${explained_log}\", not of the failing device's log ${log_name}")
  endif()
  foreach(part "serial number 0*${position}\n" "at step 4 \\(chip model\\)"
               "reports model \"LD-B7\", but the image is for \"LD-A1\"" "\nFailure message: \"upgrade fail 4\"")
    if(NOT explanation MATCHES "${part}")
      message(FATAL_ERROR "the explanation lacks \"${part}\"")
    endif()
  endforeach()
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
  if(NOT out MATCHES "(^|\n)([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) cut off before (its|their) verdict)?(, ([0-9]+) never arrived)?\n\nhistory of this line")
    message(FATAL_ERROR "no summary line, followed by the history's, at the end")
  endif()
  math(EXPR counted "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3} + 0${CMAKE_MATCH_5} + 0${CMAKE_MATCH_8}")
  if(NOT counted EQUAL 5)
    message(FATAL_ERROR "the summary does not count every device of the line of 5: ${CMAKE_MATCH_0}")
  endif()
  set(cut "${CMAKE_MATCH_5}")
  string(REGEX MATCHALL "\ndevice [0-9]/5: CUT OFF after [0-9.]+ s, before its verdict \\| status \"[^\n]*\" \\| step \"[^\n]*\" \\(the demo ended first\\)" cut_lines "${out}")
  list(LENGTH cut_lines cut_count)
  if(NOT cut_count EQUAL 0${cut})
    message(FATAL_ERROR "${cut_count} devices named as cut off, the summary counts ${cut}")
  endif()
  if(NOT out MATCHES "\ndevice 3 (never arrived|was cut off before its verdict): no failure log to explain\n")
    message(FATAL_ERROR "the failing device's missing log is not said to come from the cut")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be line or timeout")
endif()
