#pragma once

#include "hid/device_listing.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>

// Who a unit is: its USB serial numbers (in its firmware and as its boot-mode port; a device
// may report none), and the USB port position it sits on.
struct UnitIdentity {
    QStringList serials;
    QString position;
};

// true when `device` is `unit`: by serial number when both have one, otherwise by position
// when both have one; never when neither can be told
bool isSameUnit(const ListedDevice &device, const UnitIdentity &unit);

// What the repeat loop starts next by itself, and when it gives up looking.
//
// It starts only a device of a configured vendor or a port already in boot mode (never another
// vendor's device that a custom vendor ID of 0 lists as well), and never the unit it has just
// flashed: a flashed unit that stays on the line and restarts into its firmware, or whose
// boot-mode port lingers after the reset, would otherwise be flashed again and counted twice.
// That unit is held back until it has left the bus: until no listing has shown it for
// kLeftBusAfter. A restart takes the unit off the bus for a moment between its boot-mode port
// and its firmware; a listing made in that moment must not count as its leaving.
class RepeatChoice
{
public:
    static constexpr std::chrono::milliseconds kLeftBusAfter{3000};
    // empty scans in a row before the loop says it found no device
    static constexpr unsigned int kEmptyScansBeforeGiveUp = 20; // the message comes above this

    // The row of `listed` the loop starts, -1 when there is none. Every call is also a look at
    // the bus for the unit held back.
    int choose(const QList<ListedDevice> &listed, const QList<std::uint16_t> &vendors);

    // a unit has just been flashed successfully: it is held back from now on
    void unitFlashed(const UnitIdentity &unit);
    bool holdsBack() const { return holding; }

    // a scan in repeat mode found nothing to start
    void scanFoundNothing() { ++emptyScans; }
    // a scan in repeat mode starts a device
    void scanStarts() { emptyScans = 0; }
    // true once, when the empty scans have run past their limit; counting starts over
    bool givesUp();
    unsigned int emptyScanCount() const { return emptyScans; }

private:
    unsigned int emptyScans = 0;
    bool holding = false;
    UnitIdentity heldBack;
    QElapsedTimer sinceSeen; // since a listing last showed the unit held back
};
