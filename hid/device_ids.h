#pragma once

#include <QString>
#include <cstdint>

// USB vendor and product IDs as the scan reads them from the settings and as the device
// list carries them in its item data.

// The vendor ID given by a hexadecimal settings text, with or without a leading 0x (any
// case), surrounding white space and a leading + allowed. A text that is no unsigned 32-bit
// hexadecimal number (empty, garbage, negative, more than eight digits) gives 0, which the
// enumeration takes as any vendor. Only the low 16 bits of a larger number are kept.
std::uint16_t vendorIdFromText(const QString &text);

// the item data of a device list row: vendor ID in the upper 16 bits, product ID in the lower
std::uint32_t packDeviceIds(std::uint16_t vendorId, std::uint16_t productId);
constexpr std::uint16_t vendorIdOf(std::uint32_t itemData) { return static_cast<std::uint16_t>(itemData >> 16); }
constexpr std::uint16_t productIdOf(std::uint32_t itemData) { return static_cast<std::uint16_t>(itemData & 0xFFFFu); }
