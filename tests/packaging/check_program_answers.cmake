cmake_minimum_required(VERSION 3.16)

# Every program answers --help and --version with no display at all, and refuses a file name
# that is not UTF-8 as such.
#
#   cmake -DPROGRAMS="<path>|<path>..." -DTAKES_FILES="<path>|..." -DFILE_OPTION_<name>="<argument>|..."
#         -P check_program_answers.cmake
# (lists with '|', which a test's command line keeps as it is)

string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "|" ";" TAKES_FILES "${TAKES_FILES}")

foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  foreach(option --help --version)
    execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${program} ${option}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name} ${option} without a display: exit ${status}\n${out}${err}")
    endif()
    if(option STREQUAL --help AND NOT out MATCHES "Usage: ")
      message(FATAL_ERROR "${name} --help printed no usage line:\n${out}")
    endif()
    if(option STREQUAL --version AND NOT out MATCHES "^${name} [0-9]+\\.[0-9]+\\.[0-9]+\n$")
      message(FATAL_ERROR "${name} --version printed \"${out}\"")
    endif()
  endforeach()
endforeach()

# a name of Latin-1 bytes, as another system may have written it
foreach(program IN LISTS TAKES_FILES)
  get_filename_component(name ${program} NAME)
  string(REPLACE "|" ";" arguments "${FILE_OPTION_${name}}")
  execute_process(COMMAND sh -c "\"$0\" \"$@\" \"$(printf 'fw-\\351t\\351.bin')\"" ${program} ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status EQUAL 2 OR NOT err MATCHES "is not UTF-8 text")
    message(FATAL_ERROR "${name} with a file name that is not UTF-8: exit ${status}\n${out}${err}")
  endif()
endforeach()
