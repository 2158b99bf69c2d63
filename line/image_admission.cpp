/*
 * Decides whether an image file may be flashed and gives the operator's text when it may not.
 * admitImage() checks the head and size, reads the file, hashes it and passes it to
 * readmitImage(), which applies the release gates. Later calls can enter at readmitImage()
 * directly, which works from the stored hash and does not touch the image file again. A refusal
 * returns with an empty image, so no refused bytes travel on.
 */
#include "image_admission.h"

#include "files/image_rules.h"
#include "release/release_list.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// A verdict without a case here would come out as None, which counts as admitted, so a new verdict
// needs its own case.
ImageRefusal refusalOf(ImageFileVerdict verdict)
{
    switch (verdict) {
    case ImageFileVerdict::Accepted:
        break;
    case ImageFileVerdict::Empty:
        return ImageRefusal::Empty;
    case ImageFileVerdict::TooLarge:
        return ImageRefusal::TooLarge;
    case ImageFileVerdict::SizeFieldWrong:
        return ImageRefusal::SizeFieldWrong;
    }
    return ImageRefusal::None;
}

} // namespace

ReleaseGates::ReleaseGates(const ReleaseGate &settings, const ReleaseGate &options)
{
    // Settings come before options, and this order decides whose label check() returns when both
    // are on.
    for (const ReleaseGate &gate : {settings, options}) {
        if (gate.isOn())
            gates << gate;
    }
}

ReleaseCheck ReleaseGates::check(const QString &imageSha256) const
{
    ReleaseCheck check;
    check.refusal = ReleaseRefusal::None;
    check.imageSha256 = imageSha256;
    for (const ReleaseGate &gate : gates) {
        // Each gate overwrites the result of the one before. If the settings' list calls the image
        // A and the options' list calls it B, the record gets B.
        check = checkImageSha256(verifyReleaseList(gate.list, gate.keys), imageSha256);
        if (!check.released())
            return check;
    }
    return check;
}

QString ImageAdmission::text() const
{
    switch (refusal) {
    case ImageRefusal::None:
        break;
    case ImageRefusal::CannotOpen:
        return QCoreApplication::translate("Boot", "file can not open");
    case ImageRefusal::Empty:
        return QCoreApplication::translate("Boot", "file is empty");
    case ImageRefusal::TooLarge:
        return QCoreApplication::translate("Boot", "file is too large");
    case ImageRefusal::SizeFieldWrong:
        return QCoreApplication::translate("Boot", "file size is wrong");
    case ImageRefusal::NotReleased:
        return releaseRefusalMessage(release.refusal);
    }
    return QString();
}

ImageAdmission admitImage(const QString &path, const ReleaseGates &gates)
{
    ImageAdmission admission;
    QFile file(path);
    // The order matters: open() is reached only once the path is known to be a regular file.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        admission.refusal = ImageRefusal::CannotOpen;
        return admission;
    }
    // judged by its size and first bytes before the rest is read, so that a huge file never
    // lands in memory
    const qint64 fileSize = file.size();
    // peek() leaves the read position at the start, so the read below still gets the whole file,
    // head included.
    admission.refusal = refusalOf(checkImageFile(file.peek(kImageHeadSize), fileSize));
    if (!admission.admitted())
        return admission;
    AdmittedImage &image = admission.image;
    // Capped at the size that was checked, so a growing file cannot bring in more. One cut from
    // 4096 to 4000 bytes yields 4000 and is refused.
    image.file = file.read(fileSize);
    // the file changed between the check and the read
    if (image.file.size() != fileSize) {
        admission.refusal = ImageRefusal::SizeFieldWrong;
        admission.image = AdmittedImage();
        return admission;
    }
    image.path = path;
    // Hashed from the bytes in memory, not from the path again, so the hash belongs to exactly
    // what was read.
    image.fileSha256 = sha256Hex(image.file);
    image.bootImage = isBootImage(image.file);
    return readmitImage(image, gates);
}

ImageAdmission readmitImage(const AdmittedImage &image, const ReleaseGates &gates)
{
    ImageAdmission admission;
    // Works on a copy: the caller's image keeps its old release fields, and the updated ones are
    // in the result.
    admission.image = image;
    if (!gates.isOn())
        return admission;
    admission.release = gates.check(image.fileSha256);
    if (!admission.release.released()) {
        admission.refusal = ImageRefusal::NotReleased;
        admission.image = AdmittedImage();
        return admission;
    }
    admission.image.releaseLabel = admission.release.entry.label;
    admission.image.releaseListSha256 = admission.release.listSha256;
    return admission;
}

QString releaseRefusalMessage(ReleaseRefusal refusal)
{
    QString why;
    switch (refusal) {
    case ReleaseRefusal::None:
        return QString();
    case ReleaseRefusal::NotListed:
        why = QCoreApplication::translate("Boot", "not listed");
        break;
    case ReleaseRefusal::SignatureInvalid:
        why = QCoreApplication::translate("Boot", "release list signature invalid");
        break;
    case ReleaseRefusal::ListUnreadable:
        why = QCoreApplication::translate("Boot", "release list unreadable");
        break;
    case ReleaseRefusal::KeysMissing:
        why = QCoreApplication::translate("Boot", "release keys missing");
        break;
    }
    // The reason is translated on its own and then put into the sentence, so a translation has to
    // keep the %1.
    return why.isEmpty() ? QString() : QCoreApplication::translate("Boot", "image not released: %1").arg(why);
}
