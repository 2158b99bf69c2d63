#pragma once

#include <QByteArray>
#include <cstdint>
#include <zlib.h>

// Independent statements of the wire format for tests: the protocol's CRC-32 through zlib,
// and little-endian 32-bit fields.

// the common CRC-32 of zlib with its initial and final inversion undone
inline std::uint32_t crcOracle(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const Bytef *>(bytes.constData());
    return std::uint32_t(crc32(0xFFFFFFFFu, data, uInt(bytes.size())) ^ 0xFFFFFFFFu);
}

inline QByteArray le32(std::uint32_t value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
    return bytes;
}
