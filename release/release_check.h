#pragma once

#include "release/release_list.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Whether an image was released: listed on a release list whose detached signature
// (LIST.sig) was made by one of the keys in the key folder. A list that cannot be read, or
// whose signature does not check out, refuses every image; nothing falls back to allowing.

enum class ReleaseRefusal {
    None,             // released
    NotListed,        // the list is sound, the image is not on it
    SignatureInvalid, // LIST.sig is missing, unreadable, or made by no key of the folder
    ListUnreadable,   // the list is missing, not a regular file, too large or not a list
    KeysMissing,      // the key folder is not set, missing, or holds no public key
};

// The list read and its signature checked, in this order: the list, the key folder, the
// signature. Reads three kinds of files, each a regular file of bounded size; never blocks.
struct VerifiedReleaseList
{
    ReleaseRefusal refusal = ReleaseRefusal::ListUnreadable; // None: the list may be used
    QString reason;            // one line naming the file and what is wrong; empty when sound
    QVector<ReleaseEntry> entries;
    QString listSha256;        // of the list file as read; empty when it could not be read
    QString signedBy;          // the .pub file whose key made the signature
};

VerifiedReleaseList verifyReleaseList(const QString &listPath, const QString &keysDir);

// the signature file beside a list
QString signaturePath(const QString &listPath);

// What the tools that flash need to know of an image before they flash it, and what its
// record names.
struct ReleaseCheck
{
    ReleaseRefusal refusal = ReleaseRefusal::ListUnreadable;
    QString reason;      // one line: why it is refused; empty when released
    QString imageSha256; // of the bytes checked
    QString listSha256;  // of the list file as read; empty when it could not be read
    ReleaseEntry entry;  // the image's entry (label, model, who and when) when released
    QString signedBy;    // the .pub file whose key made the list's signature

    bool released() const { return refusal == ReleaseRefusal::None; }
};

// `fileBytes`: the image file as picked, before any fill
ReleaseCheck checkImage(const QString &listPath, const QString &keysDir, const QByteArray &fileBytes);

// the same against a list already verified
ReleaseCheck checkImage(const VerifiedReleaseList &list, const QByteArray &fileBytes);
// the same for an image known by its file's SHA-256 (lower-case hex)
ReleaseCheck checkImageSha256(const VerifiedReleaseList &list, const QString &imageSha256);

// the short name of a refusal, as the window and the command say it, e.g. "not listed"
QString refusalName(ReleaseRefusal refusal);
