#pragma once

#include "attempt_row.h"
#include "sql_condition.h"

#include <QDateTime>
#include <QString>

class HistoryDatabase;

// The record filters shared by the commands. An empty field filters nothing.
struct RowFilter
{
    QDateTime since;  // started at or after
    QDateTime until;  // started at or before
    QString result;   // "success", "failure" or "not started"
    QString serial;   // the device's serial number, exactly
    QString image;    // the image's path as recorded, its file name, or its SHA-256
    QString station;  // the station's host name, exactly
    QString position; // the USB port position, exactly
    QString frontEnd; // "window", "station" or "flash"
    QString release;  // the release label, exactly

    // the records that pass, as a condition on the attempts table of db
    SqlCondition condition(const HistoryDatabase &db) const;
};

// A --since/--until value: a date (2026-12-16) or a date and time (2026-12-16T04:22,
// "2026-12-16 04:22:06", seconds and three-digit milliseconds optional), in UTC unless it ends with Z or
// an offset such as +01:00. A date alone means its first millisecond, or with endOfDay its
// last. Invalid for anything else.
QDateTime parseFilterTime(const QString &text, bool endOfDay);

// true for the three results a record can hold
bool isKnownResult(const QString &result);
// true for the three front-ends that make records
bool isKnownFrontEnd(const QString &frontEnd);
