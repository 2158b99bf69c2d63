#include "station_image.h"

#include "files/image_rules.h"

#include <QFile>
#include <QFileInfo>

QString loadStationImage(const QString &path, bool allErase, StationJob &job)
{
    job.image = AttemptImage();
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
    const bool boot = isBootImage(image);
    if (allErase)
        fillToRegionSize(image, boot);
    job.image = AttemptImage{image, blockCount(image.size()), boot};
    return QString();
}
