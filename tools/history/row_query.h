#pragma once

#include "attempt_row.h"
#include "sql_condition.h"

#include <functional>

class HistoryDatabase;

// Reading whole records from a history, one at a time, so that memory stays flat however
// many there are.

enum class RowOrder { OldestFirst, NewestFirst };

// Calls each() for every record that meets the condition, in the order the attempts started
// (or the reverse), at most limit of them (0: every one). Throws ReaderError when the history
// cannot be read.
void forEachRow(HistoryDatabase &db, const SqlCondition &where, RowOrder order, int limit,
                const std::function<void(const AttemptRow &row)> &each);

// The values of a record as the store holds them, column by column in the order of
// rowColumns(), then endRow(). A station's file hands over its texts as the UTF-8 it keeps
// and its integers as they are (no conversion to Qt's types on the way: a year of records
// goes through here); anything else, and every value of the central database, comes as Qt
// SQL gives it.
class StoredRowSink
{
public:
    virtual ~StoredRowSink() = default;
    virtual void text(int column, const char *utf8, int size) = 0;
    virtual void integer(int column, qint64 value) = 0;
    virtual void other(int column, const QVariant &value) = 0;
    virtual void endRow() = 0;
};

// Every record that meets the condition, in the order the attempts started (or the reverse),
// into sink. Throws ReaderError when the history cannot be read.
void forEachStoredRow(HistoryDatabase &db, const SqlCondition &where, RowOrder order, StoredRowSink &sink);
// The first `columns` values of each row of a statement on db, with its bound values, into sink
void forEachStoredRow(HistoryDatabase &db, const QString &sql, const QVariantList &values, int columns,
                      StoredRowSink &sink);
