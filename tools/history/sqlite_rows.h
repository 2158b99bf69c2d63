#pragma once

#include <QString>
#include <QVariantList>

class HistoryDatabase;
class StoredRowSink;

// Runs a statement on a station's file through SQLite's own interface and hands each row's
// first `columns` values to sink: texts as the UTF-8 the file keeps, integers as they are,
// anything else (a real number, a blob, NULL) as Qt SQL would give it. Throws ReaderError as
// HistoryDatabase::run() does.
void forEachSqliteRow(HistoryDatabase &db, const QString &sql, const QVariantList &values, int columns,
                      StoredRowSink &sink);
