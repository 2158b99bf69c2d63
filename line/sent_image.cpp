#include "sent_image.h"

#include "files/image_rules.h"

#include <QCryptographicHash>

AttemptImage imageToSend(const AdmittedImage &image, bool allErase)
{
    QByteArray bytes = image.file;
    if (allErase)
        fillToRegionSize(bytes, image.bootImage);
    return AttemptImage{bytes, blockCount(bytes.size()), image.bootImage};
}

QString sentSha256(const AttemptImage &sent)
{
    return QString::fromLatin1(QCryptographicHash::hash(sent.bytes, QCryptographicHash::Sha256).toHex());
}
