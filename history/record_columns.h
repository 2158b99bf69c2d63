#pragma once

#include "history/attempt_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class QSqlQuery;

// The columns of the attempts table, in table order, and the mapping between them and an
// AttemptRecord. Shared by the station's store and everything that reads the file.

// every column an AttemptRecord fills, in table order (without id and central_sent)
const QStringList &recordColumns();

// "INSERT INTO attempts (...) VALUES (?, ...)" over recordColumns()
QString insertRecordStatement();

// binds the record's values in recordColumns() order: texts never bind as NULL, a failed
// step of -1 binds as NULL, flags as 0/1
void bindRecord(QSqlQuery &query, const AttemptRecord &record);

// the record of the current row of a query that selected the columns by name
AttemptRecord recordFromRow(const QSqlQuery &query);

// UTC, ISO 8601 with milliseconds and a trailing Z: 2026-12-16T04:22:06.123Z, so that text
// order is time order; an empty text for an invalid time
QString historyTimestamp(const QDateTime &time);
QDateTime timeFromHistoryTimestamp(const QString &text);
