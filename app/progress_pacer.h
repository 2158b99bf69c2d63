#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

class QProgressBar;

// Shows an attempt's progress on the bar at most once per interval: at hundreds of replies a
// second, a repaint per reply costs more than the reply. A value held back is shown when the
// interval has passed, so the bar always ends on the last value given. With an interval of 0
// (the standard timing) every value is shown at once.
class ProgressPacer : public QObject
{
    Q_OBJECT

public:
    ProgressPacer(QProgressBar *bar, QObject *parent = nullptr);

    void setInterval(std::chrono::milliseconds interval) { minimumGap = interval; }

    // shows `value` now, or when the interval since the last value shown has passed
    void show(int value);
    // shows `value` now and drops a value held back, which would otherwise overwrite it
    void showNow(int value);

private:
    void showValue(int value);

    QProgressBar *bar;
    std::chrono::milliseconds minimumGap{0};
    QElapsedTimer sinceShown;
    QTimer heldTimer;
    int held = 0;
};
