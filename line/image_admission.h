#pragma once

#include "release/release_check.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Which image may be flashed: the image rules (size field, size limit) and the release gate,
// the same for the window, the station and firmware-line-flash.

// One pair of release settings: a signed list and the folder of the keys that may sign it.
// On when either is set; one of the two alone refuses every image.
struct ReleaseGate {
    QString list;
    QString keys;
    bool isOn() const { return !list.isEmpty() || !keys.isEmpty(); }
};

// The gates a line applies, fixed when it starts: the settings file's and the command line's.
// An image must pass every gate that is on, so an option can narrow what the settings allow
// but never widen it. None on: every image that keeps the image rules is admitted.
class ReleaseGates
{
public:
    ReleaseGates() = default;
    ReleaseGates(const ReleaseGate &settings, const ReleaseGate &options = {});

    bool isOn() const { return !gates.isEmpty(); }

    // the image file (as picked, before any fill) checked against each gate that is on; the
    // first refusal, or the last gate's release (label and list hash for the record). The
    // lists and keys are read afresh at every call: a changed list or a removed key refuses.
    ReleaseCheck check(const QString &imageSha256) const;

private:
    QList<ReleaseGate> gates;
};

enum class ImageRefusal {
    None,
    CannotOpen,     // missing, not a regular file, or not readable
    Empty,
    TooLarge,
    SizeFieldWrong, // the size field does not hold the file's size, or it changed while read
    NotReleased,    // the release gate refused it: `release` says why
};

// An image as it was admitted: its file's bytes and what the line names it by.
struct AdmittedImage {
    QByteArray file;         // the file as read, before any fill
    QString path;            // as given
    QString fileSha256;      // the image's name everywhere: records, lists, the event stream
    bool bootImage = false;
    QString releaseLabel;    // its label on the release list; empty with the gate off
    QString releaseListSha256;
};

struct ImageAdmission {
    ImageRefusal refusal = ImageRefusal::None;
    ReleaseCheck release;    // of a gate that is on; refusal None with the gate off
    AdmittedImage image;     // valid only when admitted

    bool admitted() const { return refusal == ImageRefusal::None; }
    // the window's status text of a refusal ("file can not open", "image not released: not
    // listed", ...); empty when admitted
    QString text() const;
};

// Reads the file at `path` (a regular file only: a FIFO would block) and applies the image
// rules, then the gates. The file is judged by its first bytes and size before it is read.
ImageAdmission admitImage(const QString &path, const ReleaseGates &gates);

// The gates again for an image admitted before, by its file's hash: before each unit's
// attempt, so that a revoked key or a changed list stops the next unit. Refusal NotReleased
// or None; the admitted image's release fields are brought up to date.
ImageAdmission readmitImage(const AdmittedImage &image, const ReleaseGates &gates);

// the status text of a release refusal, as the window shows it
QString releaseRefusalMessage(ReleaseRefusal refusal);
