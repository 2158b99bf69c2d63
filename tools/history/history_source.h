#pragma once

#include "attempt_row.h"

#include <QString>
#include <QVector>

// Where the records come from: a station's SQLite file or the line's central database,
// named by its libpq service.
struct HistorySource
{
    QString databaseFile;  // used when service is empty
    QString service;

    QString describe() const;  // for messages: the file's name or "service NAME"
};

inline const QString kDefaultHistoryFile = QStringLiteral("history.sqlite");

// Reads every record, oldest first, without changing the source (a station's file is
// opened read-only, so the tool may keep writing it meanwhile). Throws ReaderError with
// one line when the file is missing or is not a history database, or the service cannot
// be reached or holds no history.
QVector<AttemptRow> loadHistory(const HistorySource &source);
