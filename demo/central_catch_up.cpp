/*
 * Counts the unsent records in a history file on a timer until none is left, the file cannot be
 * read or the time is up, and then reports through finished. start sets the deadline and the
 * timer, check makes the decision, and unsentCount keeps one connection open between the polls.
 */
#include "central_catch_up.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

CentralCatchUp::CentralCatchUp(const QString &historyFile, std::chrono::milliseconds limit, QObject *parent)
    : QObject(parent)
    , historyFile(historyFile)
    , connectionName(QStringLiteral("central catch-up %1").arg(reinterpret_cast<quintptr>(this)))
    , limit(limit)
{
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, this, &CentralCatchUp::check);
}

CentralCatchUp::~CentralCatchUp()
{
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
}

void CentralCatchUp::start()
{
    deadline.setRemainingTime(limit);
    poll.start();
    QTimer::singleShot(0, this, &CentralCatchUp::check);
}

void CentralCatchUp::check()
{
    // The single shot from start and the timer both lead here; a call still queued after the end
    // must not emit finished twice.
    if (!poll.isActive())
        return;  // already finished
    QString reason;
    const int unsent = unsentCount(&reason);
    // A -1 from a failed read ends the wait at once, without another try; a passed deadline
    // reports the count with an empty reason.
    if (unsent <= 0 || deadline.hasExpired()) {
        poll.stop();
        emit finished(unsent, reason);
    }
}

int CentralCatchUp::unsentCount(QString *reason)
{
    if (!QFileInfo::exists(historyFile)) {
        *reason = QStringLiteral("%1 does not exist").arg(historyFile);
        return -1;
    }
    if (!QSqlDatabase::contains(connectionName)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(historyFile);
        // the sync marks records sent while this reads: wait briefly for its write lock
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen() && !db.open()) {
        *reason = db.lastError().text();
        return -1;
    }
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE central_sent = 0")) || !query.next()) {
        *reason = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}
