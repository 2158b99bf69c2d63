#pragma once

#include <QDateTime>
#include <QString>

// Name of a failure log file: the local time as "yy-MM-dd hh-mm-ss", then "log" and ".txt".
// The first file of a second keeps exactly that name; further files of the same second
// (`ordinal` 2, 3, ...) get "-2", "-3", ... before ".txt". Digits are always ASCII,
// whatever the system locale.
QString logFileName(const QDateTime &when, int ordinal = 1);
