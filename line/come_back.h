#pragma once

#include "hid/device_listing.h"
#include "line/unit_tracking.h"

#include <QList>
#include <QString>

// A flashed unit's return. After its reset a unit leaves the bus as its boot port and comes
// back in its firmware at the same position; until then, what appears there is judged here, the
// same for the station's wait (whose verdict it decides) and for every front-end's choice of
// the next unit. A pass is only the unit's own: a device with another serial number, or one
// without a serial number where the unit's firmware has one, is a new unit put in its place.
// A unit whose firmware has no serial number can be told by its position alone: any device of
// the family in its firmware there counts as its return.

// What a front-end knows of the unit it flashed while it waits for it. The times are on any
// clock the front-end keeps that never goes back (milliseconds, or a count of its looks).
struct ComeBackWatch {
    UnitIdentity unit;
    qint64 bootPortLeftAt = -1;  // when a look at its position first showed no boot port; -1: not yet
};

// a device seen at the unit's position after its reset
struct SeenAtPosition {
    QString serial;              // empty: none
    bool inFirmware = false;     // a HID row; otherwise a boot port
    qint64 appearedAt = 0;       // when it was first seen there
};

enum class ComeBack {
    Undecided,  // not yet known: its boot port, or a device that may be it
    Returned,   // the unit itself, back in its firmware
    NewUnit,    // another unit in its place: the flashed one did not come back
};

ComeBack judgeComeBack(const ComeBackWatch &watch, const SeenAtPosition &device);

// a look at the unit's position made at `lookedAt` (every device listed there, at that time):
// notes when the boot port is first seen gone, and judges what is there. Returned when the
// unit's own firmware is there, NewUnit when another unit is.
ComeBack judgeLook(ComeBackWatch &watch, const QList<ListedDevice> &atPosition, qint64 lookedAt);
