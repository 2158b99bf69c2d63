#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// USB vendor and product IDs as the scan reads them from the settings and as the device
// list carries them in its item data.

// The vendor ID given by a hexadecimal settings text, with or without a leading 0x (any
// case), surrounding white space and a leading + allowed. None for a text that is no
// hexadecimal number of at most 16 bits (empty, garbage, negative, too large): such a setting
// lists no device, rather than every device as vendor 0 would.
std::optional<std::uint16_t> vendorIdFromText(const QString &text);

// The vendors whose devices the repeat loop starts by itself: the home vendor, and the
// custom vendor unless it is 0 (which lists every vendor's devices for a pick by hand).
// A setting that gives no vendor ID adds none.
QList<std::uint16_t> repeatVendors(std::optional<std::uint16_t> home,
                                   std::optional<std::uint16_t> custom);

// true for a row of a device of the family in its firmware: a HID row (with item data) of
// one of `vendors`
bool isFamilyInFirmware(const QVariant &itemData, const QList<std::uint16_t> &vendors);

// The first row the repeat loop may start, -1 when there is none: a port already in boot
// mode (a row without item data) or a HID device of one of `vendors`, and not held back.
// `itemData` holds each row's item data in list order; `heldBack`, when given, marks the rows
// the loop must not start.
int firstRepeatRow(const QList<QVariant> &itemData, const QList<std::uint16_t> &vendors,
                   const QList<bool> &heldBack = {});

// the item data of a device list row: vendor ID in the upper 16 bits, product ID in the lower
std::uint32_t packDeviceIds(std::uint16_t vendorId, std::uint16_t productId);
constexpr std::uint16_t vendorIdOf(std::uint32_t itemData) { return static_cast<std::uint16_t>(itemData >> 16); }
constexpr std::uint16_t productIdOf(std::uint32_t itemData) { return static_cast<std::uint16_t>(itemData & 0xFFFFu); }
