#pragma once

#include <QString>
#include <array>
#include <cstdint>

// One HID interface found by hidEnumerateDevices; a string the device does not report is empty.
struct HidDeviceEntry {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    QString serialNumber;
    QString manufacturer;
    QString product;
    QString path;        // the library's path of the interface (a /dev/hidraw node on Linux)
};

constexpr int kHidDeviceListCapacity = 30;
// the enumeration stops once this many entries are filled
constexpr int kHidDeviceEntriesKept = 26;

struct HidDeviceList {
    std::uint16_t count = 0; // entries[0 .. count - 1] are filled, in enumeration order
    std::array<HidDeviceEntry, kHidDeviceListCapacity> entries;
};

// The HID interfaces with these IDs (0 matches any), in the library's order, without those
// whose product string contains "Receiver" or whose path contains "kbd" (both case-sensitive),
// at most kHidDeviceEntriesKept of them. Independent of any open channel. An
// enumeration that finds nothing or fails gives an empty list.
HidDeviceList hidEnumerateDevices(std::uint16_t vendorId, std::uint16_t productId);

// the interfaces the enumeration leaves out: a product string with "Receiver" or a path with
// "kbd" (both case-sensitive); the bus's events leave out the same
bool isExcludedHidInterface(const QString &product, const QString &path);
