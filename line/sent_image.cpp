/*
 * Fills a copy of the admitted file when asked, and counts the blocks afterwards so that they
 * cover the fill.
 */
#include "sent_image.h"

#include "files/image_rules.h"
#include "release/release_list.h"

AttemptImage imageToSend(const AdmittedImage &image, bool allErase)
{
    QByteArray bytes = image.file;
    if (allErase)
        fillToRegionSize(bytes, image.bootImage);
    return AttemptImage{bytes, blockCount(bytes.size()), image.bootImage};
}

QString sentSha256(const AttemptImage &sent)
{
    return sha256Hex(sent.bytes);
}
