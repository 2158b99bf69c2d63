#include "image_rules.h"

#include "files/image_layout.h"

namespace {

// the largest image whose blocks all get 24-bit target addresses from its base address
qint64 maxImageSize(bool bootImage)
{
    const qint64 base = bootImage ? kBootBaseAddress : kOrdinaryBaseAddress;
    return qint64(kAddressSpaceSize) - base;
}

} // namespace

std::optional<quint32> declaredImageSize(const QByteArray &image)
{
    if (image.size() < kSizeFieldOffset + 4)
        return std::nullopt;
    const auto byte = [&image](int i) { return quint32(quint8(image.at(kSizeFieldOffset + i))); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

bool isBootImage(const QByteArray &image)
{
    return image.size() > kBootFlagOffset && image.at(kBootFlagOffset) == '1';
}

ImageFileVerdict checkImageFile(const QByteArray &head, qint64 fileSize)
{
    if (fileSize <= 0)
        return ImageFileVerdict::Empty;
    // checked before the size field, so a huge file is refused by its size alone
    if (fileSize > maxImageSize(isBootImage(head)))
        return ImageFileVerdict::TooLarge;
    const std::optional<quint32> declared = declaredImageSize(head);
    if (!declared || qint64(*declared) != fileSize)
        return ImageFileVerdict::SizeFieldWrong;
    return ImageFileVerdict::Accepted;
}

void fillToRegionSize(QByteArray &image, bool bootImage)
{
    const qint64 regionSize = bootImage ? kBootRegionSize : kOrdinaryRegionSize;
    if (image.size() < regionSize)
        image.append(int(regionSize - image.size()), kFillByte);
}

int blockCount(qint64 length)
{
    if (length <= 0)
        return 0;
    return int((length + kBlockSize - 1) / kBlockSize);
}
