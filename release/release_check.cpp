/*
 * Decides in two stages whether an image is released: the first turns a list, its signature and
 * the key folder into a verified list or a refusal, the second looks an image's hash up in that
 * result. The list file is read once, and hashing, parsing and the signature check all work on
 * that one buffer, so the entries handed out come from the very bytes that were signed. A refusal
 * from the first stage is carried into the result of each image check.
 */
#include "release_check.h"

#include "release/bounded_file.h"
#include "release/release_keys.h"

namespace {

// Entries and signer stay empty in a refusal, so a refused list offers no image to look up.
VerifiedReleaseList refused(ReleaseRefusal refusal, const QString &reason, const QString &listSha256 = QString())
{
    VerifiedReleaseList list;
    list.refusal = refusal;
    list.reason = reason;
    list.listSha256 = listSha256;
    return list;
}

} // namespace

QString signaturePath(const QString &listPath)
{
    // The suffix is added, not swapped: "list.txt" gives "list.txt.sig".
    return listPath + QStringLiteral(".sig");
}

VerifiedReleaseList verifyReleaseList(const QString &listPath, const QString &keysDir)
{
    if (listPath.isEmpty())
        return refused(ReleaseRefusal::ListUnreadable, QStringLiteral("no release list is set"));
    const BoundedRead listFile = readRegularFile(listPath, kMaxReleaseListBytes);
    if (!listFile.ok)
        return refused(ReleaseRefusal::ListUnreadable, QStringLiteral("%1: %2").arg(listPath, listFile.error));
    // Hashed before parsing, so a list refused at a later step can still be identified by its
    // hash.
    const QString listSha256 = sha256Hex(listFile.bytes);
    const ParsedReleaseList parsed = parseReleaseList(listFile.bytes);
    if (!parsed.ok)
        return refused(ReleaseRefusal::ListUnreadable, QStringLiteral("%1: %2").arg(listPath, parsed.error),
                       listSha256);

    const KeyFolder keys = readKeyFolder(keysDir);
    if (!keys.ok)
        return refused(ReleaseRefusal::KeysMissing, keys.error, listSha256);

    const QString sigPath = signaturePath(listPath);
    const BoundedRead sigFile = readRegularFile(sigPath, kMaxKeyFileBytes);
    if (!sigFile.ok)
        return refused(ReleaseRefusal::SignatureInvalid, QStringLiteral("%1: %2").arg(sigPath, sigFile.error),
                       listSha256);
    const std::optional<QByteArray> signature = parseSignature(sigFile.bytes);
    if (!signature)
        return refused(ReleaseRefusal::SignatureInvalid, QStringLiteral("%1: is not a signature").arg(sigPath),
                       listSha256);
    // One matching key is enough, and the first in folder order is named as the signer. If bob.pub
    // made the signature, alice.pub fails first and then bob.pub is recorded.
    for (const ReleaseKey &key : keys.keys) {
        if (verifyDetached(listFile.bytes, *signature, key.publicKey)) {
            VerifiedReleaseList list;
            list.refusal = ReleaseRefusal::None;
            list.entries = parsed.entries;
            list.listSha256 = listSha256;
            list.signedBy = key.fileName;
            return list;
        }
    }
    // The skipped files are named because the signer's own key file may be among them.
    QString reason = QStringLiteral("%1 was not made over %2 by any key in %3").arg(sigPath, listPath, keysDir);
    if (!keys.skipped.isEmpty())
        reason += QStringLiteral(" (skipped %1)").arg(keys.skipped.join(QStringLiteral(", ")));
    return refused(ReleaseRefusal::SignatureInvalid, reason, listSha256);
}

ReleaseCheck checkImage(const VerifiedReleaseList &list, const QByteArray &fileBytes)
{
    return checkImageSha256(list, sha256Hex(fileBytes));
}

ReleaseCheck checkImageSha256(const VerifiedReleaseList &list, const QString &imageSha256)
{
    ReleaseCheck check;
    check.imageSha256 = imageSha256;
    check.listSha256 = list.listSha256;
    check.signedBy = list.signedBy;
    check.refusal = list.refusal;
    check.reason = list.reason;
    // A refused list ends the check before the lookup and keeps its own reason.
    if (list.refusal != ReleaseRefusal::None)
        return check;
    // The pointer leads into the list's own entries; the entry is copied so that the result can
    // outlive the list, which is a temporary in the overload taking paths.
    if (const ReleaseEntry *entry = findReleaseEntry(list.entries, check.imageSha256)) {
        check.entry = *entry;
        return check;
    }
    check.refusal = ReleaseRefusal::NotListed;
    check.reason = QStringLiteral("image %1 is not on the release list").arg(check.imageSha256);
    return check;
}

ReleaseCheck checkImage(const QString &listPath, const QString &keysDir, const QByteArray &fileBytes)
{
    return checkImage(verifyReleaseList(listPath, keysDir), fileBytes);
}

QString refusalName(ReleaseRefusal refusal)
{
    switch (refusal) {
    case ReleaseRefusal::None:
        return QStringLiteral("released");
    case ReleaseRefusal::NotListed:
        return QStringLiteral("not listed");
    case ReleaseRefusal::SignatureInvalid:
        return QStringLiteral("release list signature invalid");
    case ReleaseRefusal::ListUnreadable:
        return QStringLiteral("release list unreadable");
    case ReleaseRefusal::KeysMissing:
        return QStringLiteral("release keys missing");
    }
    return QString();
}
