#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The step sequence of an attempt as a pure function of the received bytes: which reply each
// step waits for, what it sends next, and the period and label of the step that follows.

// what the reply handler knows about the attempt when it examines the received bytes
struct ReplyContext {
    int step = 0;
    int blockIndex = 0;   // data frames sent so far, the number of the next block
    int blockTotal = 0;
    bool bootImage = false;
    QByteArray image;     // the attempt's image
    // whether the image-info query is wanted (the IsInfAck setting); asked only after the
    // stop of a boot-region image, at the moment the answer is needed
    std::function<bool()> imageInfoWanted;
};

// What to do with the received bytes. The default is a wait: nothing sent, the step, label
// and timer unchanged and the bytes kept for the next examination.
struct ReplyAction {
    QByteArray send;                // sent first; empty when nothing is sent
    bool sendsDataFrame = false;    // `send` is the frame of block blockIndex: count it
    int step = 0;                   // the step afterwards
    std::optional<std::chrono::milliseconds> timerPeriod;  // restart the supervision timer
    // the reset was acknowledged: the success verdict follows after the timing's verdict delay
    bool verdictDue = false;
    std::optional<QString> label;   // new text of the step label
    bool consumesBuffer = false;    // empty the receive buffer
};

// Examines everything received since the last accepted reply. Reply bytes are looked for
// at any position; the chip model and the image information are read at fixed positions
// from the start of `buffer`.
ReplyAction examineReply(const QByteArray &buffer, const ReplyContext &context);
