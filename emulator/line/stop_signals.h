#pragma once

#include <QObject>

class QSocketNotifier;

namespace emu {

// SIGINT, SIGTERM and SIGHUP delivered as a Qt signal in the event loop (through a pipe the
// handler writes to), so that the program can take its line down and remove its testbed
// instead of dying with it in place. SIGPIPE is ignored: a reader of the output that goes
// away must not take the testbed down uncleanly either. One per process.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *notifier = nullptr;
};

} // namespace emu
