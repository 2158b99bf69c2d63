#pragma once

#include <QtGlobal>
#include <cstdint>

// Where a firmware image keeps what the tool reads from it, and where its bytes land in the
// device's flash.

// the header the end frame carries: bytes 0 to 15, left out of block 0's data frame
constexpr int kImageHeaderSize = 16;
constexpr int kBootFlagOffset = 15; // the character '1' marks a boot-region image
constexpr int kChipModelOffset = 16;
constexpr int kChipModelSize = 8;
constexpr int kSizeFieldOffset = 28; // the image's size in bytes, 32 bits little-endian

// bytes of the file the checks look at: the header and the size field
constexpr qint64 kImageHeadSize = 32;

// the image is sent in blocks of this size; block k lands at the base address + k × kBlockSize
constexpr int kBlockSize = 1024;
constexpr std::uint32_t kOrdinaryBaseAddress = 0;
constexpr std::uint32_t kBootBaseAddress = 0x8000;
// frames carry 24-bit target addresses: no block of an image lands at or past this
constexpr std::uint32_t kAddressSpaceSize = 0x1000000;

// full region sizes: an image is filled up to these when All Erase is checked
constexpr qint64 kOrdinaryRegionSize = 0x40000;
constexpr qint64 kBootRegionSize = kOrdinaryRegionSize - kBootBaseAddress;
