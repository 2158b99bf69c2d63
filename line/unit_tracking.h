#pragma once

#include "hid/device_listing.h"
#include "line/unit_identity.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

// true when `device` is `unit`: never on another position when both have one; by serial
// number when both have one, otherwise by position; never when neither can be told
bool isSameUnit(const ListedDevice &device, const UnitIdentity &unit);

// The units a front-end has had and leaves alone while they stay on the bus: the unit just
// flashed (whatever its verdict), and a unit it would not start. The window's repeat mode,
// each port of the station and firmware-line-flash keep one.
//
// A unit held back is gone, and a device at its place a new unit, once a listing no longer
// shows it after it has been seen back in its firmware: however short the gap, whatever the
// next device's serial number. Before that, a flashed unit restarts (its boot port leaves,
// its firmware comes): a listing made in that moment is no leaving, so it is held until no
// listing has shown it for kComeBackGrace. What appears at its position meanwhile is judged
// by judgeComeBack (line/come_back.h): another unit put in its place is a new unit at once.
class UnitTracker
{
public:
    static constexpr std::chrono::milliseconds kComeBackGrace{3000};

    // holds `unit` back from now on, as one that has still to come back in its firmware; a
    // unit already held at the same position takes its serial numbers in
    void hold(const UnitIdentity &unit);
    // holds a unit seen in its firmware now, that the front-end is to leave alone: any
    // listing without it is its leaving
    void holdPresent(const UnitIdentity &unit);

    // a listing of the bus (or of the positions the front-end looks at): what it shows of the
    // units held back, and those it shows gone are let go. A unit at one of `busyPositions`
    // (an attempt runs there) is never let go.
    void look(const QList<ListedDevice> &listed, const QStringList &busyPositions = {});

    bool isHeld(const ListedDevice &device) const;
    bool holdsAny() const { return !held.isEmpty(); }

private:
    struct HeldUnit {
        UnitIdentity identity;
        QElapsedTimer sinceSeen;    // since a listing last showed it
        bool cameBack = false;      // seen in its firmware since it was held
        qint64 bootPortLeftAt = -1; // the look that first showed its boot port gone
    };
    // whether `listed` shows the unit, and whether it shows another unit in its place
    bool shows(HeldUnit &unit, const QList<ListedDevice> &listed, bool &replaced) const;

    QList<HeldUnit> held;
    qint64 looks = 0;
};
