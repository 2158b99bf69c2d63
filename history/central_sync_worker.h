#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>
#include <atomic>

class QSqlDatabase;
class QSqlQuery;
class QTimer;

// The central sync's work, on the sync's own thread: one round sends every committed,
// unsent record in batches (a PostgreSQL transaction per batch, then one SQLite transaction
// that marks the batch sent).
class CentralSyncWorker : public QObject
{
    Q_OBJECT

public:
    CentralSyncWorker(const QString &historyFile, const QString &service);
    ~CentralSyncWorker() override;

    static constexpr int kBatchSize = 100;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 60000;

    // set by the sync when it queues a round, cleared when the round starts: wakes that come
    // while a round is queued add nothing
    std::atomic_bool roundQueued{false};
    // set by the sync when the tool closes: a round in progress ends after the statement it
    // waits for (bounded by kSyncTimeouts and the connection's time-outs), and what is left
    // stays unsent on the station for the next start
    std::atomic_bool stopping{false};

public slots:
    void sendPending();

signals:
    void caughtUp();
    void sendFailed(const QString &reason);
    // see CentralSync::problemChanged
    void problemChanged(const QString &problem);

private:
    // false with the reason when the server or the station's file could not be used
    using StoredRow = QVector<QVariant>;  // the central columns' values, as the station's file holds them

    // waiting: the station's records not yet sent, -1 when the file could not be read
    bool sendRound(QString *reason, int *waiting);
    void setProblem(const QString &problem);
    bool openCentral(QString *reason);
    int unsentCount(QSqlDatabase &station);
    // sends the next batch after lastId; more is false once nothing is left
    bool sendBatch(QSqlDatabase &station, qint64 *lastId, bool *more, QString *reason);
    bool readBatch(QSqlDatabase &station, qint64 lastId, QVector<StoredRow> *rows, QString *reason);
    // inserts the batch; sent gets the local ids the central database holds as they are here
    bool insertBatch(const QVector<StoredRow> &rows, QVector<qint64> *sent, QString *reason);
    bool markSent(QSqlDatabase &station, const QVector<qint64> &ids, QString *reason);
    // false when the central row of this station, file and local id is another record
    bool holdsSameRecord(QSqlDatabase &central, const StoredRow &row);
    void closeCentral();
    void retryLater();

    QString historyFile;
    QString service;
    QString centralConnection;
    QString stationConnection;
    QTimer *retryTimer = nullptr;
    int retryMs = kFirstRetryMs;
    bool failing = false;
    QString problem;
    QSet<QString> conflictsReported;  // "file id/local id" of the records said to conflict
};
