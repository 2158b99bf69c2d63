/*
 * Copies unsent records from the station's SQLite file to PostgreSQL in batches and marks them as
 * sent. sendPending runs one round: sendRound opens the station file and repeats sendBatch, which
 * reads rows, inserts them centrally, and marks them locally after the central commit. A crash or
 * lost answer between the two commits thus leads to a resend, which the unique key absorbs, and
 * not to a lost record. The central connection is kept between rounds until one fails, while the
 * station connection lasts a single round. A failed round closes the central connection and starts
 * the retry timer.
 */
#include "central_sync_worker.h"

#include "central_database.h"
#include "history/history_schema.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>

namespace {

// Positions in a StoredRow, which follows centralColumns; a change of order there must be made
// here too.
constexpr int kStationColumn = 0;
constexpr int kFileIdColumn = 1;
constexpr int kLocalIdColumn = 2;
constexpr int kStartedColumn = 3;

// placeholders(3) gives "?, ?, ?".
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

} // namespace

// Qt's connection names are shared by the whole process, so the object's address is put into both
// to keep two workers apart.
CentralSyncWorker::CentralSyncWorker(const QString &historyFile, const QString &service)
    : historyFile(historyFile),
      service(service),
      centralConnection(QStringLiteral("central-sync-postgres-%1").arg(quintptr(this), 0, 16)),
      stationConnection(QStringLiteral("central-sync-station-%1").arg(quintptr(this), 0, 16))
{
}

// Runs on the worker's own thread through deleteLater, which matters because a Qt database
// connection may be used only on the thread that made it.
CentralSyncWorker::~CentralSyncWorker()
{
    closeCentral();
    QSqlDatabase::removeDatabase(centralConnection);
}

void CentralSyncWorker::sendPending()
{
    // Cleared before the work starts: a wake during the round then queues another one, and a
    // record committed after the last read is not left waiting.
    roundQueued = false;
    // This round takes the place of a pending retry, which would otherwise start a needless second
    // one.
    if (retryTimer)
        retryTimer->stop();
    QString reason;
    // Stays -1 when the number is unknown, as when the station file could not be opened; the
    // message then leaves it out.
    int waiting = -1;
    const bool sent = sendRound(&reason, &waiting);
    if (stopping)
        return;  // the tool is closing: what is left waits for its next start
    if (sent) {
        // The failing flag limits the log to one line when an outage starts and one when it ends,
        // however many retries lie between.
        if (failing)
            qWarning().noquote() << QStringLiteral("central history: service %1 reached again, waiting records sent")
                                        .arg(service);
        failing = false;
        retryMs = kFirstRetryMs;
        setProblem(QString());
        emit caughtUp();
        return;
    }
    // The next round then connects afresh and repeats the session and table set-up, instead of
    // reusing a connection in an unknown state.
    closeCentral();
    if (!failing)
        qWarning().noquote() << QStringLiteral("central history: cannot send to service %1 (%2); records wait in "
                                               "%3 and are sent when it is back")
                                    .arg(service, reason, historyFile);
    failing = true;
    QString problem = QStringLiteral("history not sent to service %1: %2").arg(service, reason);
    if (waiting >= 0)
        problem += waiting == 1 ? QStringLiteral(" (1 record waiting)")
                                : QStringLiteral(" (%1 records waiting)").arg(waiting);
    setProblem(problem);
    emit sendFailed(reason);
    retryLater();
}

void CentralSyncWorker::setProblem(const QString &text)
{
    // Retries that fail for the same reason with the same number waiting stay silent.
    if (text == problem)
        return;
    problem = text;
    emit problemChanged(problem);
}

void CentralSyncWorker::retryLater()
{
    if (!retryTimer) {
        retryTimer = new QTimer(this);
        retryTimer->setSingleShot(true);
        connect(retryTimer, &QTimer::timeout, this, &CentralSyncWorker::sendPending);
    }
    retryTimer->start(retryMs);
    // Doubled after the timer has started, so the first pause is the undoubled one: p, 2p, 4p, up
    // to kLongestRetryMs. A successful round sets it back.
    retryMs = qMin(retryMs * 2, kLongestRetryMs);
}

bool CentralSyncWorker::sendRound(QString *reason, int *waiting)
{
    // nothing committed yet; never create the file, the station history does that
    if (!QFileInfo::exists(historyFile))
        return true;

    bool ok = true;
    {
        // opened for this round only: the station history may move a damaged file aside
        // and start a new one under the same name
        QSqlDatabase station = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), stationConnection);
        // mode=rw opens an existing file but does not create one, which covers the file vanishing
        // after the check above. The URL encoding keeps a '?' or '#' in the path from being read
        // as part of the URI.
        station.setDatabaseName(QUrl::fromLocalFile(historyFile).toString(QUrl::FullyEncoded)
                                + QStringLiteral("?mode=rw"));
        // The first option makes SQLite accept the URI; the second waits up to five seconds for a
        // lock held by another connection.
        station.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!station.open()) {
            *reason = QStringLiteral("cannot open %1: %2").arg(historyFile, firstErrorLine(station.lastError()));
            ok = false;
        }
        // a file of an older tool gets its identity before its records are sent under it
        const QSqlError migration = ok ? migrateHistory(station) : QSqlError();
        if (migration.type() != QSqlError::NoError) {
            *reason = QStringLiteral("cannot update %1: %2").arg(historyFile, firstErrorLine(migration));
            ok = false;
        }
        // Starts from 0 in each round, so records left unmarked by earlier rounds are read again.
        qint64 lastId = 0;
        bool more = true;
        // A stop ends the loop with ok still true, which is why sendPending looks at stopping
        // before it reports success.
        while (ok && more && !stopping)
            ok = sendBatch(station, &lastId, &more, reason);
        if (!ok && station.isOpen())
            *waiting = unsentCount(station);
        station.close();
    }
    // Has to come after the block above: Qt wants no QSqlDatabase or query of a connection left
    // when it is removed.
    QSqlDatabase::removeDatabase(stationConnection);
    return ok;
}

int CentralSyncWorker::unsentCount(QSqlDatabase &station)
{
    QSqlQuery q(station);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE central_sent = 0")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Sends one batch and moves lastId past it. Rows that met a conflict stay unsent, but lastId
// passes them too, so they cannot hold the loop: if 40 of rows 1 to 100 conflicts, the next read
// starts after 100.
bool CentralSyncWorker::sendBatch(QSqlDatabase &station, qint64 *lastId, bool *more, QString *reason)
{
    QVector<StoredRow> rows;
    if (!readBatch(station, *lastId, &rows, reason))
        return false;
    *more = rows.size() == kBatchSize;
    // With nothing to send the server is not contacted. This also ends a round whose last batch
    // was exactly full, as more was still true then.
    if (rows.isEmpty())
        return true;
    QVector<qint64> sent;
    // The order carries the guarantee: a row is marked only once the central commit has succeeded.
    if (!openCentral(reason) || !insertBatch(rows, &sent, reason) || !markSent(station, sent, reason))
        return false;
    *lastId = rows.last().at(kLocalIdColumn).toLongLong();
    return true;
}

bool CentralSyncWorker::readBatch(QSqlDatabase &station, qint64 lastId, QVector<StoredRow> *rows, QString *reason)
{
    // the file's identity goes with each of its records
    QStringList columns;
    // Builds the SELECT in the order of centralColumns, so value i of a row belongs to column i.
    // Two names differ in the station's file: local_id is its id, and file_id comes from the
    // history_file table, or is '' when that has no row.
    for (const CentralColumn &column : centralColumns()) {
        const QLatin1String name(column.name);
        if (name == QLatin1String("local_id"))
            columns << QStringLiteral("id");
        else if (name == QLatin1String("file_id"))
            columns << QStringLiteral("coalesce((SELECT file_id FROM history_file), '')");
        else
            columns << name;
    }
    QSqlQuery q(station);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM attempts WHERE central_sent = 0 AND id > ? ORDER BY id LIMIT %2")
                  .arg(columns.join(QStringLiteral(", ")))
                  .arg(kBatchSize));
    q.addBindValue(lastId);
    if (!q.exec()) {
        *reason = QStringLiteral("cannot read %1: %2").arg(historyFile, firstErrorLine(q.lastError()));
        return false;
    }
    while (q.next()) {
        StoredRow row;
        for (int i = 0; i < columns.size(); ++i)
            row << q.value(i);
        *rows << row;
    }
    return true;
}

bool CentralSyncWorker::openCentral(QString *reason)
{
    // The false keeps database() from opening the connection by itself, before the connect options
    // are set.
    QSqlDatabase central = QSqlDatabase::contains(centralConnection)
        ? QSqlDatabase::database(centralConnection, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), centralConnection);
    if (!central.isValid()) {
        *reason = QStringLiteral("Qt's PostgreSQL driver is not installed (Debian package libqt5sql5-psql)");
        return false;
    }
    // An open connection has been through the preparation below: if that fails, the round fails
    // and sendPending closes the connection.
    if (central.isOpen())
        return true;
    central.setConnectOptions(centralConnectOptions(service));
    if (!central.open()) {
        *reason = firstErrorLine(central.lastError());
        return false;
    }
    return prepareCentralSession(central, kSyncTimeouts, reason) && prepareCentralTable(central, reason);
}

bool CentralSyncWorker::insertBatch(const QVector<StoredRow> &rows, QVector<qint64> *sent, QString *reason)
{
    QSqlDatabase central = QSqlDatabase::database(centralConnection, false);
    QStringList names;
    for (const CentralColumn &column : centralColumns())
        names << QString::fromLatin1(column.name);
    // One transaction for the batch: if a row fails, none of it is kept and the caller marks
    // nothing.
    if (!central.transaction()) {
        *reason = firstErrorLine(central.lastError());
        return false;
    }
    QSqlQuery insert(central);
    // a row already there (a resend after a lost answer) is left as it is
    // preparing takes the table's lock already: a locked table fails here, after the lock time-out
    if (!insert.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2) "
                                       "ON CONFLICT (station, file_id, local_id) DO NOTHING RETURNING local_id")
                            .arg(names.join(QStringLiteral(", ")), placeholders(names.size())))) {
        *reason = firstErrorLine(insert.lastError());
        central.rollback();
        return false;
    }
    for (const StoredRow &row : rows) {
        // Values are bound by position, and binding starts again at the first placeholder after
        // each exec.
        for (int i = 0; i < names.size(); ++i)
            insert.addBindValue(centralValue(row.at(i), centralColumns().at(i).type));
        if (!insert.exec()) {
            *reason = firstErrorLine(insert.lastError());
            central.rollback();
            return false;
        }
        // RETURNING yields a row only for a real insert. No row means the key was taken, and
        // holdsSameRecord then tells a resend from a different record.
        const bool inserted = insert.next();
        insert.finish();
        if (inserted || holdsSameRecord(central, row)) {
            *sent << row.at(kLocalIdColumn).toLongLong();
            continue;
        }
        const qint64 localId = row.at(kLocalIdColumn).toLongLong();
        const QString conflict = QStringLiteral("%1/%2").arg(row.at(kFileIdColumn).toString()).arg(localId);
        // Such a record stays unsent and is met again in later rounds, so the set keeps the
        // warning to one per file id and number.
        if (!conflictsReported.contains(conflict)) {
            conflictsReported.insert(conflict);
            qWarning().noquote() << QStringLiteral(
                "central history: service %1 already holds another record as number %2 of history file %3 of "
                "station '%4' (a copy of this file, restored from a backup?); this record stays in %5 only")
                                        .arg(service).arg(localId)
                                        .arg(row.at(kFileIdColumn).toString(), row.at(kStationColumn).toString(),
                                             historyFile);
        }
    }
    if (!central.commit()) {
        // perhaps committed after all: the next round's resend is harmless
        *reason = firstErrorLine(central.lastError());
        return false;
    }
    return true;
}

// Tells whether the stored row with this key began at the same time as ours. The values pass
// through centralValue as they did for the insert, so both sides were converted alike, and IS NOT
// DISTINCT FROM lets two missing start times count as equal.
bool CentralSyncWorker::holdsSameRecord(QSqlDatabase &central, const StoredRow &row)
{
    QSqlQuery q(central);
    q.prepare(QStringLiteral("SELECT count(*) FROM attempts WHERE station = ? AND file_id = ? AND local_id = ? "
                             "AND started_at IS NOT DISTINCT FROM CAST(? AS timestamptz)"));
    q.addBindValue(centralValue(row.at(kStationColumn), CentralColumn::Text));
    q.addBindValue(centralValue(row.at(kFileIdColumn), CentralColumn::Text));
    q.addBindValue(centralValue(row.at(kLocalIdColumn), CentralColumn::Integer));
    q.addBindValue(centralValue(row.at(kStartedColumn), CentralColumn::Time));
    // when the check itself fails, take the row as sent rather than stall the queue on it
    return !q.exec() || !q.next() || q.value(0).toInt() > 0;
}

bool CentralSyncWorker::markSent(QSqlDatabase &station, const QVector<qint64> &ids, QString *reason)
{
    // Empty when each row of the batch met a conflict.
    if (ids.isEmpty())
        return true;
    // The marks are written together or not at all. Losing them does no harm, since the rows are
    // sent again and recognised as already there.
    if (!station.transaction()) {
        *reason = QStringLiteral("cannot write %1: %2").arg(historyFile, firstErrorLine(station.lastError()));
        return false;
    }
    QSqlQuery mark(station);
    mark.prepare(QStringLiteral("UPDATE attempts SET central_sent = 1 WHERE id = ?"));
    for (qint64 id : ids) {
        mark.addBindValue(id);
        if (!mark.exec()) {
            *reason = QStringLiteral("cannot write %1: %2").arg(historyFile, firstErrorLine(mark.lastError()));
            station.rollback();
            return false;
        }
    }
    if (!station.commit()) {
        *reason = QStringLiteral("cannot write %1: %2").arg(historyFile, firstErrorLine(station.lastError()));
        return false;
    }
    return true;
}

void CentralSyncWorker::closeCentral()
{
    // Does nothing before the first openCentral. The connection stays registered under its name,
    // so openCentral can open it again.
    if (QSqlDatabase::contains(centralConnection))
        QSqlDatabase::database(centralConnection, false).close();
}
