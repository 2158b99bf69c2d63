#pragma once

#include "diagnosis/failure_log.h"
#include "diagnosis/logged_image.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// A failure log replayed through the tool's own step rules (examineReply): every received
// line is examined as the reply handler examined it, and what the rules send next is checked
// against the next sent line. What comes out is the attempt's exchanges, one per thing sent.

struct Exchange {
    enum class Kind { Handshakes, Command, DataFrame, EndFrame };
    enum class Outcome {
        Accepted, // the rules took the reply and moved on
        Refused,  // the rules saw a reply that stops the attempt: another chip model, 0x03
        Waiting,  // the attempt was still waiting when the log ends
    };
    Kind kind = Kind::Command;
    int step = 0;           // the step that waited for the answer
    QByteArray sent;        // the command or frame (for the handshakes: one handshake)
    int count = 1;          // how many were sent (handshakes)
    int block = -1;         // the data frame's block number
    int examinations = 0;   // received lines examined while waiting
    QByteArray received;    // the receive buffer at the last examination
    Outcome outcome = Outcome::Waiting;
    std::optional<QString> label; // the step label the rules showed
    bool sentLogged = true; // the log holds the line of what was sent (a cut log may end before it)
    std::chrono::milliseconds period{0}; // how long the tool waited for the answer
};

struct LogReplay {
    QList<Exchange> exchanges;
    int finalStep = 0;        // the step the attempt was in when the log ends
    bool agrees = true;       // every sent line is what the rules send at that point
    QStringList notes;        // where and how the log and the rules part ways
    qint64 omittedBytes = 0;  // received bytes the log counted instead of listing
    // filled in by the replay where the log alone decides: the image's model when the tool
    // accepted the device's, and whether it is known at all
    bool chipModelDeduced = false;
};

// `image` is the replay's view of the image; a chip model the log does not hold is deduced
// from what the tool did with the device's answer
LogReplay replayFailureLog(const FailureLog &log, LoggedImage &image);
