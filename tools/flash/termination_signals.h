#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal: the handler only writes the signal's number into a
// socket pair, and the event loop reads it. One object per process; the handlers stay
// installed after it is gone, and do nothing then.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isWatching() const { return notifier != nullptr; }

signals:
    // `number`: SIGINT or SIGTERM; `count`: 1 for the first signal, 2 for the second, ...
    void received(int number, int count);

private:
    QSocketNotifier *notifier = nullptr;
    int count = 0;
};
