#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct ListedDevice;

// Who a unit is: its USB serial numbers (in its firmware and as its boot-mode port; a device
// may report none), and the USB port position it sits on. Made by unitOf only, so that the
// window, the station and firmware-line-flash know a unit by the same things.
struct UnitIdentity {
    QStringList serials;
    QString position;
    // the serial number its firmware reported before it was flashed (empty: none); unset when
    // it was not seen in its firmware
    std::optional<QString> firmwareSerial;

    // the unit's name in records, in the factory's messages and in texts for people: its
    // serial number (its firmware's first), else its position
    QString name() const;
};

// The unit at `position` that showed `serials` (empty ones and repeats left out); with
// `firmwareSerial`, the serial number its firmware reported as it was started (unset: it was
// started as its boot port, or its firmware's serial number is not known).
UnitIdentity unitOf(const QString &position, const QStringList &serials = {},
                    const std::optional<QString> &firmwareSerial = std::nullopt);
// a listed device as a unit: its position and serial number
UnitIdentity unitOf(const ListedDevice &device);

// What a front-end counts a unit by while it stays on the bus, as isSameUnit tells units apart:
// by its position and serial number together, so that units sharing a serial number on two
// ports are two, and the rows of one unit (its interfaces) are one.
QString unitKey(const UnitIdentity &unit);
