#pragma once

#include "hid/port_pattern.h"

#include <QList>
#include <QString>
#include <cstdint>

struct ListedDevice;

// Which listed devices a run may take, from --port and --serial. Pure. A unit is known by
// line/unit_identity.h (unitOf, unitKey), as in the station and the window.
struct DeviceCriteria {
    QList<std::uint16_t> vendors; // the family's vendors, from the settings
    bool anyPort = true;          // no --port given
    PortPattern ports;            // with --port: the allowed positions
    QString serial;               // with --serial; empty: any
};

enum class DeviceFit {
    Take,
    NotFamily,       // a port row, or another vendor's device
    OtherSerial,
    PositionUnknown, // its boot port could not be told from another device's
    PortNotAllowed,
};

DeviceFit deviceFit(const ListedDevice &device, const DeviceCriteria &criteria);
// why a device of the family was not taken, for people: "position unreadable", ...
QString deviceFitReason(DeviceFit fit);
