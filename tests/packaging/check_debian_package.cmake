cmake_minimum_required(VERSION 3.16)

# Builds the Debian package from an existing build tree and checks what it holds; first sees
# the package step refuse the tree, a test build with the made-up switch code.
#
#   cmake -DBUILD_DIR=<build tree> -DSCRATCH_DIR=<empty-able dir> -DCPACK_COMMAND=<cpack>
#         -P check_debian_package.cmake
#
# cpack on its own would first build the whole tree (its preinstall step) and write the
# install manifest into it. Here it installs through a copy of the tree's install script
# instead, with the manifest redirected, so the build tree is neither rebuilt nor written to.

foreach(var BUILD_DIR SCRATCH_DIR CPACK_COMMAND)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(package_name firmware-line-upgrade)
# every regular file of the package; anything else (the emulator, the demo, the benchmarks,
# the tests) must not be in it
set(expected_files
  ./usr/bin/firmware-line-flash
  ./usr/bin/firmware-line-history
  ./usr/bin/firmware-line-release
  ./usr/bin/firmware-line-station
  ./usr/bin/firmware-line-upgrade
  ./usr/libexec/firmware-line-upgrade/boot
  ./usr/lib/udev/rules.d/70-firmware-line-devices.rules
  ./usr/share/applications/firmware-line-station.desktop
  ./usr/share/applications/firmware-line-upgrade.desktop
  ./usr/share/icons/hicolor/scalable/apps/firmware-line-upgrade.svg
  ./usr/share/doc/firmware-line-upgrade/copyright
  ./usr/share/doc/firmware-line-upgrade/README.md
  ./usr/share/doc/firmware-line-upgrade/docs/central-database.sql
  ./usr/share/doc/firmware-line-upgrade/docs/demo-failure.png
  ./usr/share/doc/firmware-line-upgrade/docs/demo-success.png
  ./usr/share/doc/firmware-line-upgrade/docs/development.md
  ./usr/share/doc/firmware-line-upgrade/docs/factory.md
  ./usr/share/doc/firmware-line-upgrade/docs/flash-events.schema.json
  ./usr/share/doc/firmware-line-upgrade/docs/flash.md
  ./usr/share/doc/firmware-line-upgrade/docs/history.md
  ./usr/share/doc/firmware-line-upgrade/docs/installing.md
  ./usr/share/doc/firmware-line-upgrade/docs/line-report.png
  ./usr/share/doc/firmware-line-upgrade/docs/performance.md
  ./usr/share/doc/firmware-line-upgrade/docs/release.md
  ./usr/share/doc/firmware-line-upgrade/docs/station.md
  ./usr/share/doc/firmware-line-upgrade/docs/station.png
  ./usr/share/doc/firmware-line-upgrade/docs/station-events.schema.json
  ./usr/share/doc/firmware-line-upgrade/docs/troubleshooting.md
  ./usr/share/doc/firmware-line-upgrade/docs/web.md
  ./usr/share/doc/firmware-line-upgrade/docs/window.md
  ./usr/share/doc/firmware-line-upgrade/docs/window.png
  ./usr/share/man/man1/firmware-line-flash.1.gz
  ./usr/share/man/man1/firmware-line-history.1.gz
  ./usr/share/man/man1/firmware-line-release.1.gz
  ./usr/share/man/man1/firmware-line-station.1.gz
  ./usr/share/man/man1/firmware-line-upgrade.1.gz)
set(expected_programs
  ./usr/bin/firmware-line-flash
  ./usr/bin/firmware-line-history
  ./usr/bin/firmware-line-release
  ./usr/bin/firmware-line-station
  ./usr/bin/firmware-line-upgrade
  ./usr/libexec/firmware-line-upgrade/boot)
# libraries the binaries link, which the dependency list must name, and the Qt SQL drivers
# the history needs (plugins, which the linker does not see)
set(expected_depends libhidapi-hidraw0 libqt5serialport5 libqt5widgets5 libqt5sql5 libqt5sql5-sqlite
    libqt5sql5-psql libsodium23 libmicrohttpd12)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH_DIR}")
file(MAKE_DIRECTORY "${SCRATCH_DIR}")

# the tree's install script, writing its manifest into the scratch directory; cpack runs it
# under DESTDIR with the build's prefix, so the package's prefix and stripping are set here
file(READ "${BUILD_DIR}/cmake_install.cmake" install_script)
string(REPLACE "\"${BUILD_DIR}/\${CMAKE_INSTALL_MANIFEST}\"" "\"${SCRATCH_DIR}/\${CMAKE_INSTALL_MANIFEST}\""
       install_script "${install_script}")
file(WRITE "${SCRATCH_DIR}/cmake_install.cmake"
  "set(CMAKE_INSTALL_PREFIX \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")\n"
  "set(CMAKE_INSTALL_DO_STRIP \"\${CPACK_STRIP_FILES}\")\n"
  "${install_script}")

# the tree's package settings, installing through that script rather than the project
file(WRITE "${SCRATCH_DIR}/CPackConfig.cmake"
  "include(\"${BUILD_DIR}/CPackConfig.cmake\")\n"
  "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
  "set(CPACK_INSTALL_SCRIPTS \"${SCRATCH_DIR}/cmake_install.cmake\")\n")

# a test build carries the made-up switch code: the package step refuses it
execute_process(COMMAND ${CPACK_COMMAND} -G DEB --config "${SCRATCH_DIR}/CPackConfig.cmake" -B "${SCRATCH_DIR}/refused"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB debs "${SCRATCH_DIR}/refused/*.deb")
if(rc EQUAL 0 OR debs OR NOT err MATCHES "made-up switch code of the emulated devices")
  message(FATAL_ERROR "cpack -G DEB packaged a build with the made-up switch code (exit ${rc}, ${debs}):\n${out}\n${err}")
endif()

# past the refusal, to check what the package would hold
file(APPEND "${SCRATCH_DIR}/CPackConfig.cmake" "set(BOOT_PACKAGE_MADE_UP_SWITCH_CODE ON)\n")
run(${CPACK_COMMAND} -G DEB --config "${SCRATCH_DIR}/CPackConfig.cmake" -B "${SCRATCH_DIR}/out")

file(GLOB debs "${SCRATCH_DIR}/out/*.deb")
list(LENGTH debs deb_count)
if(NOT deb_count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${SCRATCH_DIR}/out, found: ${debs}")
endif()

find_program(DPKG_DEB dpkg-deb REQUIRED)

# the files and their modes
run(${DPKG_DEB} -c ${debs})
string(REPLACE "\n" ";" listing "${run_output}")
set(files "")
foreach(line IN LISTS listing)
  # -rwxr-xr-x root/root  98104 2025-01-01 00:00 ./usr/bin/firmware-line-upgrade
  if(line MATCHES "^(-[rwx-]+) +[^ ]+ +[0-9]+ +[^ ]+ +[^ ]+ +(.+)$")
    list(APPEND files "${CMAKE_MATCH_2}")
    set(mode_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT files)
list(SORT expected_files)
if(NOT files STREQUAL expected_files)
  message(FATAL_ERROR "the package holds\n  ${files}\nexpected\n  ${expected_files}")
endif()
# the links of the README and the pages lead to files the package holds
run(${DPKG_DEB} -x ${debs} "${SCRATCH_DIR}/tree")
foreach(page IN LISTS files)
  if(NOT page MATCHES "\\.md$")
    continue()
  endif()
  file(READ "${SCRATCH_DIR}/tree/${page}" text)
  # brackets would group a CMake list's items: the links' "](" becomes ">("
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  get_filename_component(page_dir "${page}" DIRECTORY)
  string(REGEX MATCHALL ">\\([^)#:;]+" links "${text}")
  foreach(link IN LISTS links)
    string(SUBSTRING "${link}" 2 -1 target)
    get_filename_component(target_path "${page_dir}/${target}" ABSOLUTE BASE_DIR "/")
    if(NOT "./${target_path}" IN_LIST files AND NOT ".${target_path}" IN_LIST files)
      message(FATAL_ERROR "${page} links to ${target}, which the package does not hold")
    endif()
  endforeach()
endforeach()
foreach(program IN LISTS expected_programs)
  if(NOT mode_${program} MATCHES "^-rwxr-xr-x$")
    message(FATAL_ERROR "${program} is not executable for all: ${mode_${program}}")
  endif()
endforeach()

# the control fields
foreach(field Package Maintainer Description Depends)
  run(${DPKG_DEB} -f ${debs} ${field})
  string(STRIP "${run_output}" control_${field})
  if(control_${field} STREQUAL "")
    message(FATAL_ERROR "the package has no ${field} field")
  endif()
endforeach()
if(NOT control_Package STREQUAL package_name)
  message(FATAL_ERROR "package name is '${control_Package}', expected '${package_name}'")
endif()
foreach(dep IN LISTS expected_depends)
  if(NOT control_Depends MATCHES "(^|[ ,|])${dep}( |,|$)")
    message(FATAL_ERROR "Depends does not name ${dep}: ${control_Depends}")
  endif()
endforeach()

# the desktop entry starts a program the package installs
run(${DPKG_DEB} -x ${debs} "${SCRATCH_DIR}/root")
file(STRINGS "${SCRATCH_DIR}/root/usr/share/applications/${package_name}.desktop" exec_lines REGEX "^Exec=")
list(LENGTH exec_lines exec_count)
if(NOT exec_count EQUAL 1)
  message(FATAL_ERROR "the desktop entry needs one Exec line, has: ${exec_lines}")
endif()
string(REGEX REPLACE "^Exec=([^ ]+).*$" "\\1" exec_program "${exec_lines}")
if(NOT "./usr/bin/${exec_program}" IN_LIST expected_programs)
  message(FATAL_ERROR "the desktop entry starts '${exec_program}', which the package does not install in /usr/bin")
endif()
# ... shows an icon the package installs
file(STRINGS "${SCRATCH_DIR}/root/usr/share/applications/${package_name}.desktop" icon_lines REGEX "^Icon=")
string(REGEX REPLACE "^Icon=(.*)$" "\\1" icon_name "${icon_lines}")
if(NOT EXISTS "${SCRATCH_DIR}/root/usr/share/icons/hicolor/scalable/apps/${icon_name}.svg")
  message(FATAL_ERROR "the desktop entry's icon '${icon_name}' is not in the package")
endif()

# the launcher starts the tool where the package installs it, out of PATH
file(STRINGS "${SCRATCH_DIR}/root/usr/bin/${package_name}" tool_lines REGEX "^tool=")
string(REGEX REPLACE "^tool=.*\\)/(.*)$" "\\1" tool_path "${tool_lines}")
get_filename_component(tool_file "${SCRATCH_DIR}/root/usr/bin/${tool_path}" ABSOLUTE)
if(NOT tool_file STREQUAL "${SCRATCH_DIR}/root/usr/libexec/${package_name}/boot")
  message(FATAL_ERROR "the launcher starts '${tool_path}', not the tool in /usr/libexec/${package_name}")
endif()

# the copyright file in the machine-readable format, the manual page compressed
file(STRINGS "${SCRATCH_DIR}/root/usr/share/doc/${package_name}/copyright" format_line LIMIT_COUNT 1)
if(NOT format_line MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$")
  message(FATAL_ERROR "the copyright file does not start with its Format line: ${format_line}")
endif()
foreach(page ${package_name} firmware-line-history firmware-line-release firmware-line-flash
    firmware-line-station)
  run(gzip -t "${SCRATCH_DIR}/root/usr/share/man/man1/${page}.1.gz")
endforeach()

# the description names every command of the history reader
foreach(command list export summary explain report)
  if(NOT control_Description MATCHES "[ (]${command}[ ,(]")
    message(FATAL_ERROR "the package's description does not name the reader's command ${command}")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH_DIR}")
message(STATUS "${control_Package}: ${files}\nDepends: ${control_Depends}")
