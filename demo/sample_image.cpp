/*
 * Builds the demo's firmware image in memory: the pattern is laid down first, then header, flag,
 * model and size at their offsets.
 */
#include "sample_image.h"

#include "files/image_layout.h"

QByteArray sampleImage(const QByteArray &chipModel, int size)
{
    QByteArray image(qMax(size, kSizeFieldOffset + 4), '\0');
    for (int i = kSizeFieldOffset + 4; i < image.size(); ++i)
        image[i] = char((i * 31 + 7) & 0xFF);

    const QByteArray header("DEMO IMAGE v1.0");
    image.replace(0, header.size(), header);
    image[kBootFlagOffset] = '0'; // an ordinary image: filled up to 256 KiB under All Erase

    const QByteArray model = chipModel.left(kChipModelSize).leftJustified(kChipModelSize, '\0');
    image.replace(kChipModelOffset, kChipModelSize, model);

    const quint32 total = quint32(image.size());
    // The default size 6000 is 0x1770, stored as the bytes 70 17 00 00.
    for (int i = 0; i < 4; ++i)
        image[kSizeFieldOffset + i] = char((total >> (8 * i)) & 0xFF); // little-endian
    return image;
}
