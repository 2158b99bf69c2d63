/*
 * Runs one SQL statement on the SQLite connection that Qt already holds, without going through
 * QSqlQuery. The raw connection is taken from the driver, the statement is prepared and its values
 * bound, and each row is then stepped through and handed to the sink by storage class. A failure
 * at any of these stages ends in a thrown error that names the source, and the statement is
 * finalized on the way out.
 */
#include "sqlite_rows.h"

#include "history_source.h"
#include "reader_error.h"
#include "row_query.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace {

// the statement, finalized however its reading ends
struct Statement
{
    sqlite3_stmt *handle = nullptr;
    // Finalizing a null handle does nothing, so this also holds when the prepare failed and left
    // no statement.
    ~Statement() { sqlite3_finalize(handle); }
};

[[noreturn]] void throwReadError(const HistoryDatabase &db, sqlite3 *connection, int code)
{
    const QString reason = QString::fromUtf8(sqlite3_errmsg(connection));
    // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throwSourceError(QStringLiteral("%1: locked by another program (%2)").arg(db.what(), reason));
    throwSourceError(QStringLiteral("cannot read %1: %2").arg(db.what(), reason));
}

sqlite3 *connectionOf(const HistoryDatabase &db)
{
    const QVariant handle = db.database().driver()->handle();
    // The type name is checked before the cast below, since another driver's handle would hold a
    // different pointer type.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

int bind(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (value.isNull())
        return sqlite3_bind_null(statement, index);
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    default:
        break;
    }
    const QByteArray text = value.toString().toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local byte array is gone when this
    // function returns, well before the statement is stepped.
    return sqlite3_bind_text(statement, index, text.constData(), text.size(), SQLITE_TRANSIENT);
}

// a value of another storage class, as Qt's SQLite driver gives it
QVariant otherValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_BLOB:
        // The bytes are copied, because SQLite's own buffer lasts only until the next step.
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        return QVariant(QVariant::String);  // NULL
    }
}

} // namespace

void forEachSqliteRow(HistoryDatabase &db, const QString &sql, const QVariantList &values, int columns,
                      StoredRowSink &sink)
{
    sqlite3 *connection = connectionOf(db);
    if (!connection)
        throwSourceError(QStringLiteral("cannot read %1: not an SQLite connection").arg(db.what()));
    Statement statement;
    const QByteArray text = sql.toUtf8();
    int code = sqlite3_prepare_v2(connection, text.constData(), text.size(), &statement.handle, nullptr);
    // SQLite numbers its parameters from 1, the list from 0. The loop stops at the first failure
    // and leaves its code for the check below.
    for (int i = 0; code == SQLITE_OK && i < values.size(); ++i)
        code = bind(statement.handle, i + 1, values.at(i));
    if (code != SQLITE_OK)
        throwReadError(db, connection, code);
    // Asking SQLite for a column beyond the result is undefined, so the count is checked once
    // before any row is read.
    if (sqlite3_column_count(statement.handle) < columns)
        throwSourceError(QStringLiteral("cannot read %1: too few columns").arg(db.what()));

    while ((code = sqlite3_step(statement.handle)) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            // SQLite types each value, not each column, so the same column can reach the sink
            // through different calls from one row to the next.
            switch (sqlite3_column_type(statement.handle, i)) {
            case SQLITE_TEXT:
                // the text first, then its size in bytes, as SQLite asks
                sink.text(i, reinterpret_cast<const char *>(sqlite3_column_text(statement.handle, i)),
                          sqlite3_column_bytes(statement.handle, i));
                break;
            case SQLITE_INTEGER:
                sink.integer(i, sqlite3_column_int64(statement.handle, i));
                break;
            default:
                sink.other(i, otherValue(statement.handle, i));
                break;
            }
        }
        sink.endRow();
    }
    // The loop also ends on an error, such as a lock met midway. The sink may have received rows
    // by then, so its content counts as complete only when this function returns normally.
    if (code != SQLITE_DONE)
        throwReadError(db, connection, code);
}
