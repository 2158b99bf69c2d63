#pragma once

#include <QDateTime>
#include <QString>

// A history file in the real schema holding a line's year, grown from records the emulated
// line wrote (line_records.json: the window, the station and firmware-line-flash, each as
// they record a passed unit, a failed one and an UpGrade that never started), so that every
// text is as long as on a line: the device rows, the status and step texts with their Chinese
// labels, the image and log file names, the USB positions, the release labels.
//
// Eight hosts, a record every half minute: six stations of eight hub ports, a window and a
// host that runs firmware-line-flash. Most attempts pass; a few fail at the steps that fail
// on a line (each failed unit flashed again at once, each failure with its log), a few
// UpGrades never start, and a handful of durations a stepped clock spoilt. The images are of
// four releases of a 256 KiB image. The same count gives the same file.
struct YearOfRecords
{
    QString path;
    int records = 0;
    QDateTime lastStartUtc;
    QString logFile;  // the log name of the last failure
};

// Writes the file at path unless a file of this count is there already (generating a million
// records takes a minute or more). Returns false with the reason when it could not be written
// (the records' fixture included).
bool ensureYearOfRecords(const QString &path, int records, YearOfRecords *year, QString *error);

// the average size of a record in the file at path, its indexes included; 0 when unknown
double bytesPerRecord(const QString &path, int records);
