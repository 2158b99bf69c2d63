#include "central_sync.h"

#include "central_sync_worker.h"

#include <QFileInfo>

CentralSync::CentralSync(const QString &historyFile, const QString &service, QObject *parent)
    : QObject(parent),
      worker(new CentralSyncWorker(QFileInfo(historyFile).absoluteFilePath(), service))
{
    worker->moveToThread(&thread);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &CentralSyncWorker::caughtUp, this, &CentralSync::caughtUp);
    connect(worker, &CentralSyncWorker::sendFailed, this, &CentralSync::sendFailed);
    thread.setObjectName(QStringLiteral("central history"));
    thread.start();
    wake();  // records an earlier run could not send
}

CentralSync::~CentralSync()
{
    thread.quit();
    thread.wait();
}

void CentralSync::wake()
{
    if (!worker->roundQueued.exchange(true))
        QMetaObject::invokeMethod(worker, &CentralSyncWorker::sendPending, Qt::QueuedConnection);
}
