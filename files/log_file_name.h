#pragma once

#include <QDateTime>
#include <QString>

// Name of a failure log file: the local time as "yy-MM-dd hh-mm-ss", then "log", then, for a
// log of a place (the station's position of a port), a blank and the place, then ".txt". The
// first file of a second keeps exactly that name; further files of the same second (and place)
// (`ordinal` 2, 3, ...) get "-2", "-3", ... before ".txt": "25-03-03 14-05-09log.txt",
// "25-03-03 14-05-09log 1-1.3-2.txt". A place with characters a file name cannot hold has them
// replaced by "_". Digits are always ASCII, whatever the system locale.
QString logFileName(const QDateTime &when, int ordinal = 1, const QString &place = QString());
