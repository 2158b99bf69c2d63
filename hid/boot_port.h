#pragma once

#include <QString>
#include <cstdint>

class QSerialPortInfo;

// The CDC serial port a device of the family shows up as once it has restarted into its
// boot loader.

constexpr std::uint16_t kCdcVendorId = 0x8888;
constexpr std::uint16_t kCdcProductId = 0xCDC0;

// true for a port with the boot-mode port's USB IDs; a port without USB identifiers
// reports 0 and never matches
bool isBootPort(const QSerialPortInfo &port);

// a boot port a look of the port search found: what the attempt opens and records of it
struct FoundBootPort {
    QString portName;     // ttyACM3: opened by this name
    QString serialNumber; // the USB serial number it reports; empty when none
    QString position;     // its USB position; empty when it could not be read
};
