/*
 * Chooses the bytes a replay sends. replayImage gathers what the log shows of the image, then
 * either takes the file it was given, once checked, or completes the logged bytes. The block count
 * is computed after any filling, so it matches what is sent. `out` is written only on success; a
 * false return leaves it alone and puts one line in `error`.
 */
#include "replay_image.h"

#include "diagnosis/log_replay.h"
#include "diagnosis/logged_image.h"
#include "files/image_rules.h"

#include <QFile>
#include <QFileInfo>

namespace {

// no image of the family comes near this: its blocks reach 16 MiB
constexpr qint64 kLargestImage = 16 * 1024 * 1024;

// Bytes that already reach the region's size are left as they are, never cut.
void fillToRegion(QByteArray &bytes, bool bootImage)
{
    const qint64 region = bootImage ? kBootRegionSize : kOrdinaryRegionSize;
    if (bytes.size() < region)
        bytes.append(QByteArray(int(region - bytes.size()), kFillByte));
}

} // namespace

bool replayImage(const ReplayableLog &log, const QString &imagePath, ReplayImage *out, QString *error)
{
    LoggedImage logged = imageFromLog(log.log, {});
    // the chip model the log does not hold is deduced from what the tool did with the device's
    replayFailureLog(log.log, logged);
    // A log that does not tell counts as an ordinary image, and below as one without an image-info
    // query.
    const bool bootImage = logged.bootImage.value_or(false);
    ReplayImage chosen;
    chosen.imageInfoWanted = logged.imageInfoWanted.value_or(false);

    if (!imagePath.isEmpty()) {
        QFile file(imagePath);
        if (QFileInfo(imagePath).size() > kLargestImage || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: cannot read the image (%2)")
                         .arg(imagePath, file.isOpen() ? QStringLiteral("too large") : file.errorString());
            return false;
        }
        QByteArray bytes = file.read(kLargestImage);
        if (checkImageFile(bytes.left(int(kImageHeadSize)), bytes.size()) != ImageFileVerdict::Accepted) {
            *error = QStringLiteral("%1: not a firmware image of the family (empty, too large, or its size field "
                                    "is not its size)").arg(imagePath);
            return false;
        }
        // A given file is sent as the kind it is itself; the log's bootImage counts only for a
        // rebuilt image.
        const bool fileBoot = isBootImage(bytes);
        // the log sent more blocks than the file has: it was sent with All Erase
        if (logged.dataFramesSent > blockCount(bytes.size()))
            fillToRegion(bytes, fileBoot);
        chosen.image = AttemptImage{bytes, blockCount(bytes.size()), fileBoot};
        chosen.source = imagePath;
        *out = chosen;
        return true;
    }

    QByteArray bytes = logged.bytes;
    if (bootImage) {
        // Zeros are added until the flag's index exists: an empty array grows to kBootFlagOffset +
        // 1 bytes.
        if (bytes.size() <= kBootFlagOffset)
            bytes.append(QByteArray(kBootFlagOffset + 1 - bytes.size(), '\0'));
        bytes[kBootFlagOffset] = '1';
    }
    // Comes after the flag: filled first, the gap below the flag would hold kFillByte, not zeros.
    if (!logged.complete)
        fillToRegion(bytes, bootImage);
    chosen.image = AttemptImage{bytes, blockCount(bytes.size()), bootImage};
    chosen.source = QStringLiteral("rebuilt from the log");
    *out = chosen;
    return true;
}
