#include "verdict_writer.h"

#include "history/station_history.h"
#include "line/attempt_records.h"
#include "station/station_record.h"

#include <QPointer>
#include <QThread>
#include <QtDebug>

VerdictWriter::VerdictWriter(const StationJob &job, const QString &historyFile, QObject *parent)
    : QObject(parent)
    , job(job)
    , thread(new QThread(this))
    , worker(new QObject)
{
    thread->setObjectName(QStringLiteral("verdict writer"));
    worker->moveToThread(thread);
    thread->start();
    // a history connection belongs to the thread that opened it
    if (!historyFile.isEmpty()) {
        QMetaObject::invokeMethod(
            worker, [this, historyFile] { history = new StationHistory(historyFile, worker); },
            Qt::BlockingQueuedConnection);
    }
}

VerdictWriter::~VerdictWriter()
{
    // after every write asked for before, and on the thread where the history was opened
    QMetaObject::invokeMethod(worker, [doomed = worker] { delete doomed; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

void VerdictWriter::write(const PortResult &result, int passCount, int failCount, QObject *context,
                          std::function<void(const PortResult &)> written)
{
    // read only on this thread, where `context` lives
    const QPointer<QObject> listener(context);
    QMetaObject::invokeMethod(
        worker,
        [this, result, passCount, failCount, listener, written] {
            PortResult saved = result;
            // a unit that did not come back counts as failed: its exchange is kept as well
            if (saved.verdict == PortVerdict::Failed || saved.verdict == PortVerdict::NotRestarted) {
                saveStationLog(job, saved);
                if (!saved.logError.isEmpty())
                    qWarning().noquote() << QStringLiteral("failure log of port %1, serial %2 not saved: %3")
                                                .arg(saved.position,
                                                     saved.serial.isEmpty() ? QStringLiteral("-") : saved.serial,
                                                     saved.logError);
            }
            // what is handed back holds the record as kept
            saved.outcome.record = finishStationRecord(saved.outcome.record, saved, passCount, failCount);
            keepRecord(history, saved.outcome.record);
            // a record the file did not take waits in memory until the next write that can
            if (history && history->waitingCount() > 0) {
                saved.recordError = history->problem();
                ++failed;
            }
            // back on this writer's thread; dropped when the writer is gone by then
            QMetaObject::invokeMethod(
                this,
                [listener, written, saved] {
                    if (listener)
                        written(saved);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void VerdictWriter::recordNow(const AttemptRecord &record)
{
    if (!history)
        return;
    QMetaObject::invokeMethod(worker, [this, record] { keepRecord(history, record); }, Qt::BlockingQueuedConnection);
}
