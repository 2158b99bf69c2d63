#pragma once

#include <QElapsedTimer>
#include <QObject>

class QTimer;

// An attempt's progress, handed on from the attempt's thread at most once a kPeriodMs: the
// attempt reports it at every reply (hundreds of times a second), and each report that crosses
// to another thread wakes that thread. The last value always goes on, at the latest kPeriodMs
// after it came, and at once before anything else the attempt says (flush()), so whatever is
// shown after a step label, a status or a verdict is the value the attempt had then.
class ProgressRelay : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 50;

    explicit ProgressRelay(QObject *parent = nullptr);

    // on the attempt's thread
    void take(int value);
    void flush();
    // the attempt was abandoned: what is pending goes nowhere
    void discard();

signals:
    void progressChanged(int value);

private:
    QTimer *timer;
    QElapsedTimer sinceSent;
    int pending = -1;
};
