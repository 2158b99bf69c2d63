#pragma once

#include <QString>

// The folders the installed programs work in, by the rule of the window's launcher
// (packaging/firmware-line-upgrade): $XDG_DATA_HOME/PROGRAM when XDG_DATA_HOME is an absolute
// path, else ~/.local/share/PROGRAM (unset, empty or relative: not used).

// the window's and the command's: .../firmware-line-upgrade
QString toolWorkingDirectory();
// firmware-line-station --user-data's: .../firmware-line-station
QString stationWorkingDirectory();
