#pragma once

#include "diagnosis/failure_log.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

// What a failure log tells about the image the attempt sent, so that the attempt's steps can
// be replayed: the data frames carry the image's bytes in order, the end frame its first 16
// bytes, the first command after the handshake whether it is a boot-region image.

// facts about the attempt known from elsewhere (the station history), used where the log is
// silent; an empty or missing field is unknown
struct KnownAttempt {
    std::optional<bool> bootImage;
    QString chipModel; // the image's model text
    std::optional<int> blockTotal;
    std::optional<bool> imageInfoChecked;
    std::optional<int> failedStep; // the step the record says the attempt failed in
};

struct LoggedImage {
    std::optional<bool> bootImage;
    // the image as far as it is known: bytes 0 to 15 from the end frame, the rest from the
    // data frames; zero bytes where nothing is known
    QByteArray bytes;
    bool chipModelKnown = false; // bytes 16 to 23 hold the image's model
    int dataFramesSent = 0;
    std::optional<int> blockTotal;
    bool complete = false; // every byte known: all data frames and the end frame were sent
    std::optional<bool> imageInfoWanted;
};

// reads the image facts from the log's sent lines, and from `known` where the log is silent
LoggedImage imageFromLog(const FailureLog &log, const KnownAttempt &known);

// the end frame among sent bytes: true when `bytes` is the end frame of an image with these
// first 16 bytes at one of the two base addresses
bool isEndFrame(const QByteArray &bytes);
