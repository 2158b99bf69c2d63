#pragma once

#include "upgrade/upgrade_attempt.h"

#include <QObject>
#include <QString>

#include <optional>

class ProgressRelay;
class QThread;

// An UpgradeAttempt on a thread of its own, for front-ends that run many at once. Its boot port
// is opened, read, examined and closed on that thread, so a device that floods its port, goes
// silent or leaves holds up no other attempt's replies, and nothing the front-end's thread does
// (listing the bus, writing records, drawing) holds up this one's.
//
// What the attempt reports comes here queued, on this object's thread. Nothing of it arrives
// once this object is gone; what is still on its way when the attempt is abandoned is taken
// by abandon() itself.
class AttemptOnThread : public QObject
{
    Q_OBJECT

public:
    // `threadName` names the thread as the system lists it (15 characters are kept)
    AttemptOnThread(const AttemptSetup &setup, const QString &threadName, QObject *parent = nullptr);
    // the attempt goes on its own thread (its port is closed there), then the thread ends:
    // waits for both
    ~AttemptOnThread() override;

    void start();

    // Ends the attempt without a verdict when it is still running, and gives its record. Waits
    // for the attempt's thread for as long as it takes to close the port. Empty when the
    // attempt had given its verdict already; a finished() still on its way is then delivered
    // before this returns.
    // `step` and `log`, when given, get the step it was in and its exchange so far.
    std::optional<AttemptRecord> abandon(const QString &reason, int *step = nullptr, QString *log = nullptr);

signals:
    // at most once a ProgressRelay::kPeriodMs, its last value always (progress_relay.h)
    void progressChanged(int value);
    void stepLabelChanged(const QString &text);
    void statusChanged(const QString &text);
    void finished(const AttemptOutcome &outcome);

private:
    QThread *thread = nullptr;
    UpgradeAttempt *attempt = nullptr; // lives on `thread`
    ProgressRelay *relay = nullptr;    // a child of `attempt`
};
