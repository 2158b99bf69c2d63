#pragma once

#include <QByteArray>
#include <cstdint>

// The serial boot protocol as the device's boot loader speaks it, stated here on its own
// rather than taken from the tool, so that a wrong byte on either side shows up as a failed
// conversation instead of two sides agreeing on it.

namespace emu::wire {

// commands, exactly as they arrive
inline const QByteArray kHandshake = QByteArray::fromHex("1e4e514d");    // 1E "NQM"
inline const QByteArray kBootVersion = QByteArray::fromHex("f0564552");  // F0 "VER"
inline const QByteArray kKeyState = QByteArray::fromHex("f04b4559");     // F0 "KEY"
inline const QByteArray kChipModel = QByteArray::fromHex("d2434850");    // D2 "CHP"
inline const QByteArray kSetParams = QByteArray::fromHex("2d2900100e15006000bc");
inline const QByteArray kSwitchClock = QByteArray::fromHex("3c50574f");  // "<PWO"
inline const QByteArray kStartBoot = QByteArray::fromHex("4b535441");    // "KSTA"
inline const QByteArray kStopBoot = QByteArray::fromHex("96535450");     // 96 "STP"
inline const QByteArray kImageInfo = QByteArray::fromHex("f0494e46");    // F0 "INF"
inline const QByteArray kReset = QByteArray::fromHex("5a525354");        // "ZRST"

// reply bytes
constexpr char kAck = 0x78;
constexpr char kBlockAck = static_cast<char>(0xA5);
constexpr char kRefused = 0x03;

// frames: 0x69, a 13-bit payload length in bytes 1 and 2 with the region field in bits 5 to 7
// of byte 2, a 24-bit little-endian address, the payload, then the CRC of all of it,
// 32 bits little-endian
constexpr std::uint8_t kFrameMarker = 0x69;
constexpr int kFrameHeaderSize = 6;
constexpr int kFrameCrcSize = 4;
constexpr int kMaxPayloadSize = 1024;
constexpr int kNoRegion = 7;

// the base addresses of an ordinary and of a boot-region image
constexpr std::uint32_t kOrdinaryBase = 0;
constexpr std::uint32_t kBootBase = 0x8000;

// the chip model the CHP reply carries after the echoed command
constexpr int kChipModelSize = 8;

// the frames' CRC-32: zlib's crc32 with its initial and final inversion undone
std::uint32_t frameCrc(const char *bytes, int length);

} // namespace emu::wire
