#pragma once

#include "diagnosis/attempt_end.h"
#include "emulator/emulated_device.h"
#include "emulator/replay/replay_script.h"
#include "upgrade/timing.h"
#include "upgrade/upgrade_attempt.h"

#include <QObject>
#include <memory>

class QTimer;

namespace emu {
class ReplayedUnit;
class UsbBus;
} // namespace emu

// What a replay came to.
struct ReplayOutcome {
    bool ran = false;
    QString error;       // why it could not run (the emulated bus could not be set up)
    AttemptEndPoint today;    // how today's attempt ended against the replayed unit
    QString todayLog;    // its exchange, closed by its message
    QString divergence;  // "replay diverged at step N: ...", empty when the tool kept to the log
    int reachedTurns = 0; // how many of the log's points today's tool reached
};

// Today's engine against a replayed unit, in this process: an emulated bus with the unit on
// it in its firmware, the HID switch into its boot loader and one UpgradeAttempt, as a
// station runs them; after the reset, a wait for the unit to come back in its firmware (the
// station's wait at most). The process must run under the umockdev preload.
class ReplayRun : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kComeBackWait{10000};

    ReplayRun(std::shared_ptr<const emu::ReplayScript> script, const AttemptImage &image, bool imageInfoWanted,
              const LineTiming &timing, QObject *parent = nullptr);
    ~ReplayRun() override;

    void start();

signals:
    void finished(const ReplayOutcome &outcome);

private:
    void switched(bool opened);
    void attemptEnded(const AttemptOutcome &outcome);
    void unitEvent(emu::EmulatedDevice *device, emu::BusEvent event);
    void end(AttemptEndPoint::Verdict verdict, int step, const QString &message);
    void fail(const QString &why);

    std::shared_ptr<const emu::ReplayScript> script;
    AttemptImage image;
    bool imageInfoWanted;
    LineTiming timing;
    std::unique_ptr<emu::UsbBus> bus;
    std::shared_ptr<emu::ReplayedUnit> unit;
    UpgradeAttempt *attempt = nullptr;
    QTimer *comeBack = nullptr;
    ReplayOutcome outcome;
    bool waitingForComeBack = false;
    bool done = false;
};

Q_DECLARE_METATYPE(ReplayOutcome)
