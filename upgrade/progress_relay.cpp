/*
 * Thins out progress values: take() keeps the newest and either sends it at once or leaves it to
 * the single-shot timer, while flush() sends what is pending and starts a new period.
 */
#include "progress_relay.h"

#include <QTimer>

ProgressRelay::ProgressRelay(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ProgressRelay::flush);
}

void ProgressRelay::take(int value)
{
    pending = value;
    // Before the first send the period counts as over; later, a value 20 ms after a send waits 30.
    const qint64 since = sinceSent.isValid() ? sinceSent.elapsed() : kPeriodMs;
    if (since >= kPeriodMs)
        flush();
    else if (!timer->isActive())
        timer->start(int(kPeriodMs - since));
}

void ProgressRelay::flush()
{
    timer->stop();
    if (pending < 0)
        return;
    const int value = pending;
    pending = -1;
    sinceSent.start();
    emit progressChanged(value);
}

void ProgressRelay::discard()
{
    timer->stop();
    pending = -1;
}
