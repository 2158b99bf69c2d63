#pragma once

#include "settings/data_folder.h"

#include <QString>
#include <QStringList>

// Where the reader looks for a station's history when no --db names one: history.sqlite in
// the current directory if there is one, or else in the installed programs' working
// directories: the window's (its launcher starts it there), then the station's (its desktop
// entry starts it there).

inline const QString kDefaultHistoryFile = QStringLiteral("history.sqlite");

// every place of the three that holds history.sqlite, in that order
QStringList defaultHistoryFiles();
// the first of them; empty when none does
QString defaultHistoryFile();

// the error when no place holds one: it names them
QString noDefaultHistoryMessage();
