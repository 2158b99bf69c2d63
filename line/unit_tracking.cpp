/*
 * Follows held units from one listing to the next. hold() starts an entry or renews it as awaiting
 * its return, look() has shows() update each entry and then erases those that are gone, and
 * isHeld() matches a device against what remains. Until an entry is back, judgeLook() decides
 * about the devices at its position; afterwards isSameUnit() alone does.
 */
#include "unit_tracking.h"

#include "line/come_back.h"

#include <algorithm>

bool isSameUnit(const ListedDevice &device, const UnitIdentity &unit)
{
    // units that share a serial number, or a unit moved, are told apart by their ports
    if (!device.position.isEmpty() && !unit.position.isEmpty() && device.position != unit.position)
        return false;
    // Known serial numbers settle it even at the same position: a device with serial B is not the
    // unit that showed only A there.
    if (!device.serial.isEmpty() && !unit.serials.isEmpty())
        return unit.serials.contains(device.serial);
    return !device.position.isEmpty() && device.position == unit.position;
}

void UnitTracker::hold(const UnitIdentity &unit)
{
    // A unit without a position matches no entry here, so holding it adds a new one.
    auto it = std::find_if(held.begin(), held.end(), [&](const HeldUnit &h) {
        return !unit.position.isEmpty() && h.identity.position == unit.position;
    });
    if (it == held.end()) {
        held << HeldUnit{unitOf(unit.position), QElapsedTimer(), false};
        it = held.end() - 1;
    }
    for (const QString &serial : unit.serials) {
        if (!serial.isEmpty() && !it->identity.serials.contains(serial))
            it->identity.serials << serial;
    }
    if (unit.firmwareSerial)
        it->identity.firmwareSerial = unit.firmwareSerial;
    // A renewed hold waits afresh; a return or a departure noted earlier would otherwise count for
    // the new restart.
    it->cameBack = false;
    it->bootPortLeftAt = -1;
    it->sinceSeen.start();
}

void UnitTracker::holdPresent(const UnitIdentity &unit)
{
    hold(unit);
    auto it = std::find_if(held.begin(), held.end(),
                           [&](const HeldUnit &h) { return h.identity.position == unit.position; });
    if (it != held.end())
        it->cameBack = true;
}

void UnitTracker::look(const QList<ListedDevice> &listed, const QStringList &busyPositions)
{
    // Counted before the entries are judged, so the first listing is look 1 and -1 can stand for
    // no departure seen.
    ++looks;
    for (auto it = held.begin(); it != held.end();) {
        bool replaced = false;
        const bool seen = shows(*it, listed, replaced);
        if (seen)
            it->sinceSeen.start();
        const bool gone = replaced || (!seen && (it->cameBack || it->sinceSeen.elapsed() >= kComeBackGrace.count()));
        const bool busy = !it->identity.position.isEmpty() && busyPositions.contains(it->identity.position);
        // A busy position only puts the removal off: the entry stays and is judged again at the
        // next look.
        it = gone && !busy ? held.erase(it) : std::next(it);
    }
}

bool UnitTracker::shows(HeldUnit &unit, const QList<ListedDevice> &listed, bool &replaced) const
{
    // until it is back, what is at its position is judged by the come-back rule
    const bool judging = !unit.cameBack && !unit.identity.position.isEmpty();
    bool seen = false;
    QList<ListedDevice> atPosition;
    for (const ListedDevice &device : listed) {
        if (judging && device.position == unit.identity.position) {
            atPosition << device;
            continue;
        }
        if (!isSameUnit(device, unit.identity))
            continue;
        seen = true;
        // a HID row: the unit runs its firmware
        if (device.itemData.isValid())
            unit.cameBack = true;
    }
    if (!judging)
        return seen;
    // The look at which the boot port left goes into the watch and is copied back, so that it
    // lasts from one listing to the next.
    ComeBackWatch watch{unit.identity, unit.bootPortLeftAt};
    // the looks are its clock
    const ComeBack judged = judgeLook(watch, atPosition, looks);
    unit.bootPortLeftAt = watch.bootPortLeftAt;
    switch (judged) {
    case ComeBack::Returned:
        unit.cameBack = true;
        return true;
    case ComeBack::NewUnit:
        replaced = true;
        return seen;
    case ComeBack::Undecided:
        break;
    }
    // While undecided, anything at the position counts as seen, which makes look() restart the
    // grace period.
    return seen || !atPosition.isEmpty();
}

bool UnitTracker::isHeld(const ListedDevice &device) const
{
    return std::any_of(held.cbegin(), held.cend(),
                       [&](const HeldUnit &h) { return isSameUnit(device, h.identity); });
}
