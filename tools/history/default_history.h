#pragma once

#include <QString>

// Where the reader looks for a station's history when no --db names one: history.sqlite in
// the current directory if there is one, or else in the installed tool's working directory,
// the data directory its launcher starts it in.

inline const QString kDefaultHistoryFile = QStringLiteral("history.sqlite");

// $XDG_DATA_HOME/firmware-line-upgrade when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/firmware-line-upgrade (the launcher's rule)
QString toolWorkingDirectory();

// the first of the two places that holds history.sqlite; empty when neither does
QString defaultHistoryFile();

// the error when neither place holds one: it names both
QString noDefaultHistoryMessage();
