#pragma once

#include "emulator/boot_stream_parser.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

struct ReplayableLog;

namespace emu {

// One point of a logged exchange, as the replayed unit meets it: what the tool sent there
// (cut out of the log's sent line by the unit's own stream parser) and what the device sent
// after it.
struct ReplayTurn {
    bool recognised = true;    // the sent line is a message of the boot protocol
    BootMessage::Kind kind = BootMessage::Kind::Handshake;
    int block = -1;            // data frames: counted from 0 since the last start-boot command
    QString name;              // "CHP", "block 3", "end frame", ...
    QList<QByteArray> pieces;  // the device's bytes after it, piece by piece
    qint64 omittedBytes = 0;   // the log was full here: this many bytes went unlisted
    bool replyUnlisted = false; // a turn after the log was full: what came is not in the log
    int lineNumber = 0;        // of the sent line in the log
};

// What a replayed unit answers, taken from a failure log.
struct ReplayScript {
    QList<ReplayTurn> turns;
    QByteArray chipModel;           // the model the logged device reported, 8 bytes
    bool opensBootPort = true;      // false: the log ends in the port search, nothing was sent
    bool restartsAfterReset = true; // false: the log is of a unit that did not come back
};

// the replay script of a log that readReplayableLog accepted
ReplayScript replayScript(const ReplayableLog &log);
// reads and checks the log at `path`; false with one line in `error` when it cannot be replayed
bool loadReplayScript(const QString &path, std::shared_ptr<const ReplayScript> *script, QString *error);

// "block 3", or the message's name for the others ("CHP", "handshake", "end frame")
QString turnName(BootMessage::Kind kind, int block, const BootMessage *message = nullptr);
// the step of the tool's sequence a message belongs to: 1 for the handshake ... 12 for the reset
int stepOfMessage(BootMessage::Kind kind);

} // namespace emu
