#pragma once

#include <QByteArray>
#include <QString>

// The image a run flashes, read and judged once before any device is touched, by the same
// rules as the window's File button, with the same refusal texts.
struct FlashImage {
    QByteArray bytes;    // the file as read, the bytes the data frames carry
    bool bootImage = false;
    int blockTotal = 0;
    QString refusal;     // the window's status text for a refused image; empty when accepted
    // of a release list the image was checked against: its label there and the list's
    // SHA-256; both empty when no list is set
    QString releaseLabel;
    QString releaseListSha256;
};

// `releaseList`, `releaseKeys`: both empty for a line that flashes any image; either set
// asks for a validly signed list naming the image
FlashImage loadFlashImage(const QString &path, const QString &releaseList, const QString &releaseKeys);
