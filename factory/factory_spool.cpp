/*
 * Keeps a queue of message bodies in one SQLite table, where growing ids give the order. The
 * constructor opens the file, creates the table and tries a write; the first failure is kept in
 * openProblem, which append, after, remove and count check before they touch the database. A
 * reader pages by passing the last id it got to after, and deletes by id through remove.
 */
#include "factory_spool.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Connection names are global to the process, and adding one that exists replaces the older
// connection. The counter is atomic as spools may be opened on several threads.
QAtomicInteger<quint64> connectionNumber;

} // namespace

FactorySpool::FactorySpool(const QString &path, Limits limits)
    : filePath(path)
    , connection(QStringLiteral("factory-spool-%1").arg(connectionNumber.fetchAndAddRelaxed(1)))
    , limits(limits)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    // Must be set before open. A statement that meets another connection's lock then waits up to 5
    // seconds instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (QFileInfo(path).isDir()) {
        openProblem = QStringLiteral("is a folder, not a file");
        return;
    }
    if (!db.open()) {
        openProblem = QStringLiteral("cannot be opened: ") + db.lastError().databaseText();
        return;
    }
    QSqlQuery query(db);
    // AUTOINCREMENT never hands out the id of a deleted row again, so an afterId a reader holds
    // stays valid even once the table has been emptied.
    const QStringList setUp{
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=NORMAL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT, body BLOB NOT NULL)"),
    };
    for (const QString &statement : setUp) {
        if (!query.exec(statement)) {
            openProblem = QStringLiteral("is damaged or no spool: ") + query.lastError().databaseText();
            return;
        }
    }
    // a file SQLite could open only for reading takes no message: found out now, before any
    // unit is taken, and never with the first message
    if (!db.transaction()) {
        openProblem = QStringLiteral("cannot be written: ") + db.lastError().databaseText();
        return;
    }
    const bool written = query.exec(QStringLiteral("INSERT INTO spool (body) VALUES (x'')"));
    if (!written)
        openProblem = QStringLiteral("cannot be written: ") + query.lastError().databaseText();
    db.rollback();
}

FactorySpool::~FactorySpool()
{
    {
        // The handle must be gone before removeDatabase, hence the inner block; false keeps the
        // lookup from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

bool FactorySpool::full()
{
    // the id span bounds the count from above, and the file's size the bytes; both are
    // read without a scan of the table
    QSqlQuery query(QSqlDatabase::database(connection, false));
    // Ids 5 to 9 count as 5 even if 6 and 7 are gone. An empty table gives NULL, which reads as 0.
    if (query.exec(QStringLiteral("SELECT max(id) - min(id) + 1 FROM spool")) && query.next()
        && query.value(0).toLongLong() >= limits.messages)
        return true;
    return QFileInfo(filePath).size() >= limits.bytes;
}

FactorySpool::Append FactorySpool::append(const QByteArray &body)
{
    if (!openProblem.isEmpty())
        return Append::Failed;
    if (full())
        return Append::Full;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("INSERT INTO spool (body) VALUES (?)"));
    query.addBindValue(body);
    return query.exec() ? Append::Stored : Append::Failed;
}

QList<FactorySpool::Message> FactorySpool::after(qint64 afterId, int limit)
{
    QList<Message> messages;
    if (!openProblem.isEmpty())
        return messages;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, body FROM spool WHERE id > ? ORDER BY id LIMIT ?"));
    query.addBindValue(afterId);
    query.addBindValue(limit);
    if (!query.exec())
        return messages;
    while (query.next())
        messages << Message{query.value(0).toLongLong(), query.value(1).toByteArray()};
    return messages;
}

bool FactorySpool::remove(const QList<qint64> &ids)
{
    // Removing nothing succeeds even when the file is unusable.
    if (!openProblem.isEmpty() || ids.isEmpty())
        return ids.isEmpty();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    db.transaction();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
    bool ok = true;
    for (qint64 id : ids) {
        query.addBindValue(id);
        // exec stands before ok so that a failed delete does not stop the later ones. The commit
        // follows regardless, so false can mean that some rows were removed.
        ok = query.exec() && ok;
    }
    return db.commit() && ok;
}

qint64 FactorySpool::count()
{
    if (!openProblem.isEmpty())
        return 0;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(QStringLiteral("SELECT count(*) FROM spool")) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}
