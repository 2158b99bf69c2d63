#pragma once

#include "line/image_admission.h"
#include "release/release_check.h"

#include <QByteArray>
#include <QString>

// The window's gate on the images it loads. On when the settings name a release list
// (ReleaseList) or a key folder (ReleaseKeys): a half left out then refuses every image, as a
// list that fails its check does. Off, nothing is read and every image loads as before.

struct ReleaseGateVerdict
{
    QString refusal;         // the status text of a refused image; empty: it may be loaded
    bool dropLoaded = false; // the image loaded before is not released either: no attempt may flash it
    // a released image's label on the list and the list's SHA-256, for its records; both
    // empty when the gate is off or the image is refused
    QString releaseLabel;
    QString releaseListSha256;
};

// `picked`: the file as read; `loaded`: the image loaded before (filled or not), or empty
ReleaseGateVerdict releaseGateVerdict(const VerifiedReleaseList &list, const QByteArray &picked,
                                      const QByteArray &loaded);

// the same after reading the settings and, when they ask for it, the list, its signature and
// the keys; an empty verdict when the gate is off
ReleaseGateVerdict checkReleasedImage(const QByteArray &picked, const QByteArray &loaded);
