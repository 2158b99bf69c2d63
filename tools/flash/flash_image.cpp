/*
 * Loads an image file into memory through a chain of checks, those on its head and size before the
 * whole is read. The first check to fail sets the refusal and returns, leaving the image's bytes
 * empty.
 */
#include "flash_image.h"

#include "files/image_rules.h"
#include "files/release_gate.h"
#include "release/release_check.h"

#include <QFile>
#include <QFileInfo>

FlashImage loadFlashImage(const QString &path, const QString &releaseList, const QString &releaseKeys)
{
    FlashImage image;
    // a FIFO, a device node or a directory is no image, and opening a FIFO would block
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        image.refusal = QStringLiteral("file can not open");
        return image;
    }
    const qint64 fileSize = file.size();
    // The head is peeked, not read, so the position stays at 0 and the later read gets the file
    // from its start.
    switch (checkImageFile(file.peek(kImageHeadSize), fileSize)) {
    case ImageFileVerdict::Accepted:
        break;
    case ImageFileVerdict::Empty:
        image.refusal = QStringLiteral("file is empty");
        return image;
    case ImageFileVerdict::TooLarge:
        image.refusal = QStringLiteral("file is too large");
        return image;
    case ImageFileVerdict::SizeFieldWrong:
        image.refusal = QStringLiteral("file size is wrong");
        return image;
    }
    const QByteArray bytes = file.read(fileSize);
    // A read error, or a file cut short since its size was taken, ends here.
    if (bytes.size() != fileSize) {
        image.refusal = QStringLiteral("file size is wrong");
        return image;
    }
    // Either setting alone turns the check on, so a half-filled pair doesn't skip it.
    if (!releaseList.isEmpty() || !releaseKeys.isEmpty()) {
        const ReleaseCheck check = checkImage(releaseList, releaseKeys, bytes);
        if (!check.released()) {
            image.refusal = releaseRefusalMessage(check.refusal);
            return image;
        }
        image.releaseLabel = check.entry.label;
        image.releaseListSha256 = check.listSha256;
    }
    image.bytes = bytes;
    image.bootImage = isBootImage(bytes);
    image.blockTotal = blockCount(bytes.size());
    return image;
}
