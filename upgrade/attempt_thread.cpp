#include "attempt_thread.h"

#include "progress_relay.h"

#include <QCoreApplication>
#include <QThread>

AttemptOnThread::AttemptOnThread(const AttemptSetup &setup, const QString &threadName, QObject *parent)
    : QObject(parent)
    , thread(new QThread(this))
    , attempt(new UpgradeAttempt(setup))
    // goes with the attempt to its thread, and is deleted with it
    , relay(new ProgressRelay(attempt))
{
    thread->setObjectName(threadName);
    attempt->moveToThread(thread);
    // on the attempt's thread: the progress gathered, and what is pending of it sent before
    // whatever the attempt says next
    connect(attempt, &UpgradeAttempt::progressChanged, relay, &ProgressRelay::take);
    connect(attempt, &UpgradeAttempt::stepLabelChanged, relay, &ProgressRelay::flush);
    connect(attempt, &UpgradeAttempt::statusChanged, relay, &ProgressRelay::flush);
    connect(attempt, &UpgradeAttempt::finished, relay, &ProgressRelay::flush);
    // from the attempt's thread to this one: queued
    connect(relay, &ProgressRelay::progressChanged, this, &AttemptOnThread::progressChanged);
    connect(attempt, &UpgradeAttempt::stepLabelChanged, this, &AttemptOnThread::stepLabelChanged);
    connect(attempt, &UpgradeAttempt::statusChanged, this, &AttemptOnThread::statusChanged);
    connect(attempt, &UpgradeAttempt::finished, this, &AttemptOnThread::finished);
    thread->start();
}

AttemptOnThread::~AttemptOnThread()
{
    // its timers and its port belong to its thread: they end there
    QMetaObject::invokeMethod(attempt, [doomed = attempt] { delete doomed; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

void AttemptOnThread::start()
{
    QMetaObject::invokeMethod(attempt, [running = attempt] { running->start(); }, Qt::QueuedConnection);
}

std::optional<AttemptRecord> AttemptOnThread::abandon(const QString &reason, int *step, QString *log)
{
    std::optional<AttemptRecord> record;
    QMetaObject::invokeMethod(
        attempt,
        [this, &record, reason, step, log] {
            if (!attempt->isRunning())
                return;
            if (step)
                *step = attempt->step();
            if (log)
                *log = attempt->log();
            record = attempt->abandon(reason);
            relay->discard();
        },
        Qt::BlockingQueuedConnection);
    // a verdict given just before: its finished() is queued here and is handed on now, so
    // that the caller learns of it before it goes on
    if (!record)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return record;
}
