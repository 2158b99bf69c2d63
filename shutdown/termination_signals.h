#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as a Qt signal: the handler only writes the signal's number into
// a socket pair, and the event loop reads it. One object per process; the handlers stay
// installed after it is gone, and do nothing then.
//
// A signal that comes before the object exists is not lost when the program called
// holdTerminationSignals() first thing: it waits, blocked, and is delivered to the handler
// as soon as the object has installed it.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isWatching() const { return notifier != nullptr; }

signals:
    // `number`: SIGINT, SIGTERM or SIGHUP; `count`: 1 for the first signal, 2 for the second, ...
    void received(int number, int count);

private:
    QSocketNotifier *notifier = nullptr;
    int count = 0;
};

// How every program of the line ends on them: the first signal stops `target` (nothing new is
// begun, what is in progress goes on to its end), a second and each further one interrupts
// what is still in progress. `Target` has stop() and interrupt().
template <typename Target>
void stopThenInterrupt(TerminationSignals &terminationSignals, Target *target)
{
    QObject::connect(&terminationSignals, &TerminationSignals::received, target, [target](int, int count) {
        if (count == 1)
            target->stop();
        else
            target->interrupt();
    });
}

// blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in the threads it starts later,
// until a TerminationSignals object takes them; call it first in main()
void holdTerminationSignals();
