#pragma once

#include <QString>
#include <QStringList>

// Where the reader looks for a station's history when no --db names one: history.sqlite in
// the current directory if there is one, or else in the installed programs' working
// directories: the window's (its launcher starts it there), then the station's (its desktop
// entry starts it there).

inline const QString kDefaultHistoryFile = QStringLiteral("history.sqlite");

// $XDG_DATA_HOME/firmware-line-upgrade when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/firmware-line-upgrade (the launcher's rule)
QString toolWorkingDirectory();
// the same for firmware-line-station --user-data: .../firmware-line-station
QString stationWorkingDirectory();

// every place of the three that holds history.sqlite, in that order
QStringList defaultHistoryFiles();
// the first of them; empty when none does
QString defaultHistoryFile();

// the error when no place holds one: it names them
QString noDefaultHistoryMessage();
