#pragma once

#include <QDateTime>
#include <QString>

// A station history file in the real schema holding a line's year: eight stations, a record
// every half minute, most attempts passing, a few failing at the steps that fail on a line
// (each failed unit flashed again at once, each failure with its log's name), a few UpGrades
// that never started, and a handful of durations a stepped clock spoilt. Each unit sits on one
// of eight hub ports; the images are of four releases. The same count gives the same file.
struct YearOfRecords
{
    QString path;
    int records = 0;
    QDateTime lastStartUtc;
    QString logFile;  // the log name of the last failure
};

// Writes the file at path unless a file of this count is there already (generating a million
// records takes a minute or more). Returns false with the reason when it could not be written.
bool ensureYearOfRecords(const QString &path, int records, YearOfRecords *year, QString *error);
