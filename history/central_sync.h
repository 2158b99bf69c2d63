#pragma once

#include <QObject>
#include <QString>
#include <QThread>

class CentralSyncWorker;

// Sends the station's committed history records to the line's central PostgreSQL database
// (settings key HistoryService: a libpq service name), oldest first. The station's file
// stays the source of truth: a record is marked central_sent there only after the central
// database holds it, and a resend after a lost answer changes nothing centrally (one row per
// station, history file and local id: a station's new file, whose numbers start at 1 again,
// sends its records under its own identity). All database work runs on a thread of its own with its own
// connections, so an unreachable server never holds up the window; after a failure the
// sync tries again with a growing pause (up to a minute), or at once when woken.
class CentralSync : public QObject
{
    Q_OBJECT

public:
    // historyFile: the station's history.sqlite; service: a plain libpq service name
    CentralSync(const QString &historyFile, const QString &service, QObject *parent = nullptr);
    // Stops a round in progress after the statement it waits for, which kSyncTimeouts and the
    // connection's time-outs bound (a table locked by another connection: about two seconds);
    // records not yet sent stay on the station and go at the next start, as after an outage.
    ~CentralSync() override;

    // why records are not reaching the central database, with the number waiting on the
    // station, for the operator; empty while they are sent
    QString problem() const { return currentProblem; }

public slots:
    // sends whatever is committed and unsent; connect StationHistory::committed here
    void wake();

signals:
    // a round ended with every committed record sent
    void caughtUp();
    // a round stopped: the server or the station's file could not be used; records wait
    void sendFailed(const QString &reason);
    // problem() changed: a round failed (a new reason or number waiting), or empty once every
    // record is sent
    void problemChanged(const QString &problem);

private:
    QThread thread;
    CentralSyncWorker *worker = nullptr;
    QString currentProblem;
};

// The sync the settings ask for: none when service (the HistoryService key) is empty, or
// when it is not a plain service name (said once on standard error; the history then stays
// on the station).
CentralSync *startCentralSync(const QString &service, const QString &historyFile, QObject *parent);
