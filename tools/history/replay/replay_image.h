#pragma once

#include "diagnosis/replayable_log.h"
#include "upgrade/attempt.h"

#include <QString>

// The image a replay sends: the file given, or the image rebuilt from the data frames and the
// end frame the log holds. What the log does not hold is filled as the log shows the tool
// sent it: with the erased-flash byte up to the image's whole region (All Erase), the chip
// model the tool accepted or refused, the boot flag of a boot-region image.
struct ReplayImage {
    AttemptImage image;
    bool imageInfoWanted = false; // the log shows an image-info query (IsInfAck)
    QString source;               // "rebuilt from the log" or the file's path
};

// false with one line in `error` when the file given cannot be read or is no image
bool replayImage(const ReplayableLog &log, const QString &imagePath, ReplayImage *image, QString *error);
