/*
 * Hands work to a private thread by queueing calls on context, a QObject that lives there and
 * whose deletion also cancels the calls and timers still pending.
 */
#include "line_thread.h"

#include <QTimer>

LineThread::LineThread()
    : context(new QObject)
{
    thread.setObjectName(QStringLiteral("emulated line"));
    context->moveToThread(&thread);
    thread.start();
}

LineThread::~LineThread()
{
    run([this] {
        delete context;
        context = nullptr;
    });
    thread.quit();
    thread.wait();
}

void LineThread::run(const std::function<void()> &work)
{
    // Blocks the caller, so calling it from the line's own thread would deadlock.
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

void LineThread::post(std::function<void()> work, int delayMs)
{
    QObject *line = context;
    QMetaObject::invokeMethod(
        line, [line, work = std::move(work), delayMs] { QTimer::singleShot(delayMs, line, work); },
        Qt::QueuedConnection);
}
