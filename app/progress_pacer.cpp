/*
 * Limits how often the bar is set, measuring each gap from the last value shown, whether it came
 * at once, late or through showNow().
 */
#include "progress_pacer.h"

#include <QProgressBar>

ProgressPacer::ProgressPacer(QProgressBar *bar, QObject *parent)
    : QObject(parent)
    , bar(bar)
{
    heldTimer.setSingleShot(true);
    connect(&heldTimer, &QTimer::timeout, this, [this] { showValue(held); });
}

void ProgressPacer::show(int value)
{
    const qint64 gapMs = minimumGap.count();
    if (gapMs == 0 || !sinceShown.isValid() || sinceShown.elapsed() >= gapMs) {
        heldTimer.stop();
        showValue(value);
        return;
    }
    // With a 100 ms interval, values at 30 and 60 ms share one timer, which shows the second at
    // about 100 ms.
    held = value;
    if (!heldTimer.isActive())
        heldTimer.start(int(gapMs - sinceShown.elapsed()));
}

void ProgressPacer::showNow(int value)
{
    heldTimer.stop();
    showValue(value);
}

void ProgressPacer::showValue(int value)
{
    bar->setValue(value);
    sinceShown.start();
}
