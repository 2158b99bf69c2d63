#pragma once

#include "emulator/boot_loader_model.h"
#include "emulator/replay/replay_script.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace emu {

// A boot loader that answers as a logged device did, point by point of the exchange.
//
// Each message the host sends is matched with the log's next point: a handshake with the
// log's next handshake (handshakes beyond the logged ones are ignored, as a unit in sync
// ignores them), a command with the same command, a data frame with the frame of the same
// block number (counted since the start-boot command), the end frame with the end frame. The
// unit sends what the device sent after that point: nothing where the log ends without a
// reply, the device's flood or noise where the log holds it, and, where the log was full and
// lists no more received bytes, as many filler bytes as it counted (none of them a reply
// byte) followed, where the log shows the host went on, by a healthy unit's answer.
// A reset the log shows acknowledged restarts the unit into its firmware, or takes it off the
// bus for good when the log is of a unit that did not come back.
//
// When the host sends something the log does not hold at that point, the unit says
// "replay diverged at step N: sent X, the log has Y" through `diverged` and from then on
// answers as a healthy unit of the logged chip model, which has seen every message so far.
class ReplayedBootLoader
{
public:
    using Told = std::function<void(const QString &text)>;
    static constexpr int kFillerPieceSize = 4096;
    static constexpr int kFillerPieceDelayMs = 2;

    ReplayedBootLoader(std::shared_ptr<const ReplayScript> script, QByteArray *flash,
                       const BootLoaderOptions &healthy, Told diverged);

    Reaction serialBytes(const QByteArray &bytes);
    // power-up: the log is replayed from its start again
    void restart();

    bool hasDiverged() const { return !divergenceText.isEmpty(); }
    const QString &divergence() const { return divergenceText; }
    // how many of the log's points the host has reached
    int reachedTurns() const { return cursor; }
    const ReplayScript &script() const { return *logged; }
    const QStringList &received() const { return messages; }

private:
    void handle(const BootMessage &message, Reaction &reaction);
    void answerTurn(const ReplayTurn &turn, bool last, const Reaction &healthyAnswer, Reaction &reaction);
    void diverge(const BootMessage &message, int block, const QString &logHas);
    bool hostWentOnAfter(int index) const;

    std::shared_ptr<const ReplayScript> logged;
    BootLoaderModel healthy;
    BootLoaderOptions options;
    BootStreamParser stream;
    Told told;
    QStringList messages;
    int cursor = 0;
    int dataFrames = 0;
    bool leaving = false;
    QString divergenceText;
};

} // namespace emu
