#pragma once

#include "process_usage.h"

#include "operator/window_operator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

class Boot;

// Drives the real window as an operator does, through its buttons and its file dialog, and
// notes the moment of every verdict (the success or failure counter going up) with the CPU
// time the process had spent by then, and the moment the window was painted green after it.
class OperatorDriver : public QObject
{
    Q_OBJECT

public:
    struct Verdict {
        bool success = false;
        qint64 atNs = 0;   // on clock()
        CpuTimes cpu;      // of the process when the counter went up
        CpuTimes guiCpu;   // of the GUI thread alone
        qint64 greenPaintedNs = 0; // a success: when the window first painted itself green
    };

    explicit OperatorDriver(Boot *window, QObject *parent = nullptr);

    // the monotonic clock the verdicts are noted on
    qint64 nowNs() const { return clock.nsecsElapsed(); }

    // presses File and picks `path` in the dialog that comes up; the status message after it
    QString chooseImage(const QString &path);
    // presses Scan; the number of rows in the device list afterwards
    int scan();
    void upgrade();
    // presses Repeat when its state differs from `on`
    void setRepeat(bool on);

    // runs the event loop until `count` verdicts have come in all, a failure verdict comes, or
    // `timeoutMs` has passed; true when `count` verdicts have come
    bool waitForVerdicts(int count, int timeoutMs);
    const QVector<Verdict> &verdicts() const { return seen; }

    QString statusMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void noteVerdict(bool success);

    WindowOperator window;
    QElapsedTimer clock;
    QVector<Verdict> seen;
};

// runs the event loop for `ms` milliseconds
void pumpEvents(int ms);
