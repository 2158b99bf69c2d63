#pragma once

#include <QByteArray>
#include <cstdint>

// The data and end frames that carry an image, and the CRC-32 that protects them.
// Pure functions: no I/O, no state.

// size of a region in 1 KiB blocks, indexed by region code
inline constexpr int regionBlocks[3] = {4, 32, 64};

// reflected CRC-32 of polynomial 0x04C11DB7, register starting at 0, no final inversion;
// 0 for a length of 0 or less
std::uint32_t frameCrc32(const char *bytes, int length);

// the frame of block `block`: 0x69, 13-bit payload length with the region field in bits 5-7
// of byte 2, the 24-bit target address, at most 1024 image bytes (block 0 carries bytes 16
// to 1023), then the CRC of all of it. The region field holds `regionCode` on every
// regionBlocks[regionCode]-th block and 7 elsewhere (always 7 for a code outside 0 to 2).
// Only bytes inside the image are read: a block that starts at or past its end (block 0 of
// an image of 16 bytes or fewer included) gets an empty payload.
QByteArray buildDataFrame(int regionCode, std::uint32_t block, std::uint32_t baseAddress,
                          const QByteArray &image);

// the 26-byte end frame: header with the base address, image bytes 0 to 15, CRC; an image
// shorter than 16 bytes is padded with zero bytes instead of being read past its end
QByteArray buildEndFrame(std::uint32_t baseAddress, const QByteArray &image);
