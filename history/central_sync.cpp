/*
 * Runs the central history sync on a thread of its own and passes its results back to the owner's
 * thread. The worker does the database work; this object starts it, wakes it through queued calls,
 * keeps a copy of its latest problem and stops it on destruction.
 */
#include "central_sync.h"

#include "central_database.h"
#include "central_sync_worker.h"

#include <QDebug>
#include <QFileInfo>

CentralSync::CentralSync(const QString &historyFile, const QString &service, QObject *parent)
    : QObject(parent),
      worker(new CentralSyncWorker(QFileInfo(historyFile).absoluteFilePath(), service))
{
    // The worker was made without a parent, as an object with one cannot be moved to another
    // thread. Hence the deleteLater on finished.
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &CentralSyncWorker::caughtUp, this, &CentralSync::caughtUp);
    connect(worker, &CentralSyncWorker::sendFailed, this, &CentralSync::sendFailed);
    // With this as context the lambda runs on this object's thread, so currentProblem needs no
    // lock.
    connect(worker, &CentralSyncWorker::problemChanged, this, [this](const QString &problem) {
        currentProblem = problem;
        emit problemChanged(problem);
    });
    thread.setObjectName(QStringLiteral("central history"));
    thread.start();
    wake();  // records an earlier run could not send
}

CentralSync::~CentralSync()
{
    // Set before quit, which alone would not end a round in progress.
    worker->stopping = true;
    thread.quit();
    thread.wait();
}

void CentralSync::wake()
{
    // Wakes that arrive while a round is queued fold into that round.
    if (!worker->roundQueued.exchange(true))
        QMetaObject::invokeMethod(worker, &CentralSyncWorker::sendPending, Qt::QueuedConnection);
}

CentralSync *startCentralSync(const QString &service, const QString &historyFile, QObject *parent)
{
    const QString name = service.trimmed();
    if (name.isEmpty())
        return nullptr;
    if (!isValidServiceName(name)) {
        qWarning().noquote() << QStringLiteral("central history: HistoryService '%1' is not a service name (letters, "
                                               "digits, '_', '.' and '-' only); the history stays on this station")
                                    .arg(name);
        return nullptr;
    }
    return new CentralSync(historyFile, name, parent);
}
