/*
 * Packs slices of an image into the byte frames that go to the device. Both builders write a
 * six-byte header, then the payload cut by imageSlice, and call appendCrc last, because the
 * checksum covers whatever the frame holds at that moment. The checksum table is computed at
 * compile time, so no call has to set it up first.
 */
#include "frames.h"
#include "protocol.h"

#include "files/image_layout.h"

#include <array>
#include <iterator>

namespace {

constexpr int kMaxPayload = kBlockSize;
constexpr int kHeaderSize = 6;
constexpr int kCrcSize = 4;
constexpr std::uint8_t kNoRegionStart = 0x07;  // region field of a block that starts no region

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Eight shifts give the effect of one whole byte on the register: entry 0 is 0, entry 128
        // reaches 1 after seven shifts and becomes 0xEDB88320 at the eighth.
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Lowest byte first, so 0x012345 goes out as 45 23 01; bits 24 to 31 are dropped.
void appendLe24(QByteArray &out, std::uint32_t value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>((value >> 16) & 0xFF));
}

void appendCrc(QByteArray &frame)
{
    const std::uint32_t crc = frameCrc32(frame.constData(), frame.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.append(static_cast<char>((crc >> shift) & 0xFF));
}

// the image bytes [from, from + maxLength), cut at the end of the image; never reads past it
QByteArray imageSlice(const QByteArray &image, qint64 from, qint64 maxLength)
{
    const qint64 available = image.size() - from;
    if (available <= 0)
        return {};
    return image.mid(static_cast<int>(from), static_cast<int>(qMin(available, maxLength)));
}

} // namespace

std::uint32_t frameCrc32(const char *bytes, int length)
{
    std::uint32_t crc = 0;
    for (int i = 0; i < length; ++i)
        crc = (crc >> 8) ^ kCrcTable[(crc ^ static_cast<std::uint8_t>(bytes[i])) & 0xFF];
    return crc;
}

QByteArray buildDataFrame(int regionCode, std::uint32_t block, std::uint32_t baseAddress,
                          const QByteArray &image)
{
    // Block 0 skips the image header, which travels in the end frame instead. It is shortened by
    // the same 16 bytes, so block 1 still starts at 1024 and later blocks stay on whole multiples
    // of the block size. The multiplication is done in 64 bits so that a large block number does
    // not overflow an int.
    const qint64 start = block == 0 ? kImageHeaderSize : qint64(block) * kBlockSize;
    const qint64 maxLength = block == 0 ? kBlockSize - kImageHeaderSize : kMaxPayload;
    const QByteArray payload = imageSlice(image, start, maxLength);
    const std::uint32_t address = baseAddress + static_cast<std::uint32_t>(start);

    // an undefined region code never marks a region start rather than indexing past the table
    const bool knownRegion = regionCode >= 0 && regionCode < int(std::size(regionBlocks));
    // With region code 1 (32 blocks), blocks 0, 32 and 64 carry 1 in the region field and blocks 1
    // to 31 carry 7.
    const bool regionStart = knownRegion && block % std::uint32_t(regionBlocks[regionCode]) == 0;
    const std::uint8_t region = regionStart ? std::uint8_t(regionCode) : kNoRegionStart;

    const int n = payload.size();
    QByteArray frame;
    frame.reserve(kHeaderSize + n + kCrcSize);
    frame.append(static_cast<char>(FrameMarker));
    frame.append(static_cast<char>(n & 0xFF));
    // Length and region share this byte: 1024 payload bytes are 0x400, so bytes 1 and 2 are 00 24
    // at a start of region 1 and 00 E4 elsewhere.
    frame.append(static_cast<char>(((n >> 8) & 0x1F) | (region << 5)));
    appendLe24(frame, address);
    frame.append(payload);
    appendCrc(frame);
    return frame;
}

QByteArray buildEndFrame(std::uint32_t baseAddress, const QByteArray &image)
{
    QByteArray frame;
    frame.reserve(kHeaderSize + kImageHeaderSize + kCrcSize);
    frame.append(static_cast<char>(FrameMarker));
    frame.append(static_cast<char>(kImageHeaderSize));
    frame.append(static_cast<char>(kNoRegionStart << 5));
    // The plain base address, since these are the 16 bytes that block 0 left out.
    appendLe24(frame, baseAddress);
    // an image shorter than 16 bytes is padded with zero bytes, so that the frame keeps the
    // length its header announces
    QByteArray head = imageSlice(image, 0, kImageHeaderSize);
    head.append(QByteArray(kImageHeaderSize - head.size(), '\0'));
    frame.append(head);
    appendCrc(frame);
    return frame;
}
