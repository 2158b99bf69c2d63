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
// to 1023), then the CRC of all of it; `block` must be below the image's block count
QByteArray buildDataFrame(int regionCode, std::uint32_t block, std::uint32_t baseAddress,
                          const QByteArray &image);

// the 26-byte end frame: header with the base address, image bytes 0 to 15, CRC
QByteArray buildEndFrame(std::uint32_t baseAddress, const QByteArray &image);
