/*
 * Polls a condition with a single-shot timer that is armed again after each check, and makes the
 * call once the condition holds or the limit has passed.
 */
#include "when_ready.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

std::chrono::milliseconds nextReadyCheck(const ReadyWait &wait, qint64 elapsedMs, bool asked)
{
    // With guard 100, poll 20 and limit 1000, the first check is due at 100 ms; at 990 ms the next
    // wait is 10, not 20.
    const qint64 untilLimit = std::max<qint64>(0, wait.limit.count() - elapsedMs);
    const qint64 untilAsk = asked ? wait.poll.count() : std::max<qint64>(0, wait.guard.count() - elapsedMs);
    return std::chrono::milliseconds(std::min(untilLimit, untilAsk));
}

void callWhenReady(QObject *owner, const ReadyWait &wait, std::function<bool()> ready, std::function<void()> call)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, owner, [=] {
        const qint64 elapsed = clock->elapsed();
        // Once the limit is reached, `ready` is not asked again.
        if (elapsed >= wait.limit.count() || (elapsed >= wait.guard.count() && ready())) {
            // Deletion is deferred because this runs inside the timer's own signal.
            timer->deleteLater();
            call();
            return;
        }
        timer->start(int(nextReadyCheck(wait, clock->elapsed(), elapsed >= wait.guard.count()).count()));
    });
    timer->start(int(nextReadyCheck(wait, 0, false).count()));
}
