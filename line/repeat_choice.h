#pragma once

#include "hid/device_listing.h"
#include "line/unit_tracking.h"

#include <QList>
#include <cstdint>

// What the repeat loop starts next by itself, and when it gives up looking.
//
// It starts only a device of a configured vendor or a port already in boot mode (never another
// vendor's device that a custom vendor ID of 0 lists as well), and never the unit it has just
// flashed: a flashed unit that stays on the line and restarts into its firmware, or whose
// boot-mode port lingers after the reset, would otherwise be flashed again and counted twice.
// That unit is held back until it has left the bus, as UnitTracker tells.
class RepeatChoice
{
public:
    // empty scans in a row before the loop says it found no device
    static constexpr unsigned int kEmptyScansBeforeGiveUp = 20; // the message comes above this

    // The row of `listed` the loop starts, -1 when there is none. Every call is also a look at
    // the bus for the unit held back.
    int choose(const QList<ListedDevice> &listed, const QList<std::uint16_t> &vendors);

    // a listing made only to follow the unit held back
    void look(const QList<ListedDevice> &listed) { units.look(listed); }

    // a unit has just been flashed successfully: it is held back from now on
    void unitFlashed(const UnitIdentity &unit);
    // a unit in its firmware the loop is to leave alone: held back until a listing no longer
    // shows it
    void unitLeftAlone(const UnitIdentity &unit);
    bool holdsBack() const { return units.holdsAny(); }

    // a scan in repeat mode found nothing to start
    void scanFoundNothing() { ++emptyScans; }
    // a scan in repeat mode starts a device
    void scanStarts() { emptyScans = 0; }
    // true once, when the empty scans have run past their limit; counting starts over
    bool givesUp();
    unsigned int emptyScanCount() const { return emptyScans; }

private:
    unsigned int emptyScans = 0;
    UnitTracker units;
};
