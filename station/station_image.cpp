#include "station_image.h"

#include "files/image_rules.h"
#include "files/release_gate.h"
#include "release/release_check.h"

#include <QFile>
#include <QFileInfo>

QString loadStationImage(const QString &path, bool allErase, StationJob &job, const QString &releaseList,
                         const QString &releaseKeys)
{
    job.image = AttemptImage();
    job.releaseLabel.clear();
    job.releaseListSha256.clear();
    job.imagePath = path;
    job.allErase = allErase;
    QFile file(path);
    // a regular file only: a FIFO would block, a directory is no image
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot open the image").arg(path);
    const qint64 fileSize = file.size();
    switch (checkImageFile(file.peek(kImageHeadSize), fileSize)) {
    case ImageFileVerdict::Accepted:
        break;
    case ImageFileVerdict::Empty:
        return QStringLiteral("%1: the image is empty").arg(path);
    case ImageFileVerdict::TooLarge:
        return QStringLiteral("%1: the image is too large").arg(path);
    case ImageFileVerdict::SizeFieldWrong:
        return QStringLiteral("%1: the image's size field is wrong").arg(path);
    }
    QByteArray image = file.read(fileSize);
    if (image.size() != fileSize)
        return QStringLiteral("%1: the image changed while it was read").arg(path);
    // checked as picked, before the fill; one of the two set alone refuses every image
    if (!releaseList.isEmpty() || !releaseKeys.isEmpty()) {
        const ReleaseCheck check = checkImage(releaseList, releaseKeys, image);
        if (!check.released())
            return QStringLiteral("%1: %2 (%3)").arg(path, releaseRefusalMessage(check.refusal), check.reason);
        job.releaseLabel = check.entry.label;
        job.releaseListSha256 = check.listSha256;
    }
    const bool boot = isBootImage(image);
    if (allErase)
        fillToRegionSize(image, boot);
    job.image = AttemptImage{image, blockCount(image.size()), boot};
    return QString();
}
