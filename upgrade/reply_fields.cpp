/*
 * Reads fields at fixed positions out of device replies and compares them with the image. The chip
 * model is compared as raw bytes and turned into text only for display, while length and CRC are
 * decoded from the reply and checked against values computed from the image.
 */
#include "reply_fields.h"

#include "frames.h"
#include "protocol.h"

#include "files/image_layout.h"

#include <QCoreApplication>

namespace {

// a 4-byte little-endian field at `offset`, read by shifting each byte in from the top:
// when the bytes end early, the ones present stay in the most significant bytes
std::uint32_t partialLittleEndian(const QByteArray &bytes, int offset)
{
    std::uint32_t value = 0;
    // The bytes 00 04 00 00 end as 0x00000400, that is 1024; if only 00 04 has arrived, the result
    // is 0x04000000.
    for (int i = offset; i < offset + 4 && i < bytes.size(); ++i)
        value = (value >> 8) | (std::uint32_t(std::uint8_t(bytes.at(i))) << 24);
    return value;
}

} // namespace

QByteArray chipModelField(const QByteArray &bytes, int offset)
{
    return bytes.mid(offset, kChipModelSize);
}

QString chipModelText(const QByteArray &field)
{
    const int zero = field.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? field : field.left(zero));
}

bool chipModelMatches(const QByteArray &reply, const QByteArray &image)
{
    const QByteArray reported = chipModelField(reply, kChipModelReplyOffset);
    const QByteArray expected = chipModelField(image, kChipModelOffset);
    // Without the size check, two fields cut short alike, or both empty, would count as a match.
    return reported.size() == kChipModelSize && reported == expected;
}

QString chipModelMismatchText(const QByteArray &reply, const QByteArray &image)
{
    return QCoreApplication::translate("Boot", "bin文件与芯片型号对应关系错误:  ")
        + chipModelText(chipModelField(image, kChipModelOffset)) + QStringLiteral("   ")
        + chipModelText(chipModelField(reply, kChipModelReplyOffset));
}

ImageInfoFields imageInfoFields(const QByteArray &reply)
{
    return {partialLittleEndian(reply, 1), partialLittleEndian(reply, 5)};
}

bool imageInfoMatches(const ImageInfoFields &fields, const QByteArray &image)
{
    // The length is compared first, so the CRC runs over the image only when the sizes agree.
    return fields.length == std::uint32_t(image.size())
        && fields.crc == frameCrc32(image.constData(), image.size());
}
