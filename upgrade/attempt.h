#pragma once

#include <QByteArray>
#include <QtGlobal>

// What one upgrade attempt flashes, fixed when it starts. The image is re-read by File, by
// every UpGrade and with the All Erase box; a reload while an attempt runs takes effect from
// the next attempt, so that one attempt never mixes the bytes of two images.
struct AttemptImage {
    QByteArray bytes;       // binData as it stood at the start
    qint32 blockTotal = 0;
    bool bootImage = false;
};

// how an attempt ended
enum class AttemptVerdict {
    Success,
    Failure,
};
