#include "unit_tracking.h"

#include <algorithm>

bool isSameUnit(const ListedDevice &device, const UnitIdentity &unit)
{
    // units that share a serial number, or a unit moved, are told apart by their ports
    if (!device.position.isEmpty() && !unit.position.isEmpty() && device.position != unit.position)
        return false;
    if (!device.serial.isEmpty() && !unit.serials.isEmpty())
        return unit.serials.contains(device.serial);
    return !device.position.isEmpty() && device.position == unit.position;
}

void UnitTracker::hold(const UnitIdentity &unit)
{
    auto it = std::find_if(held.begin(), held.end(), [&](const HeldUnit &h) {
        return !unit.position.isEmpty() && h.identity.position == unit.position;
    });
    if (it == held.end()) {
        held << HeldUnit{UnitIdentity{{}, unit.position}, QElapsedTimer(), false};
        it = held.end() - 1;
    }
    for (const QString &serial : unit.serials) {
        if (!serial.isEmpty() && !it->identity.serials.contains(serial))
            it->identity.serials << serial;
    }
    it->cameBack = false;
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
    for (auto it = held.begin(); it != held.end();) {
        bool seen = false;
        for (const ListedDevice &device : listed) {
            if (!isSameUnit(device, it->identity))
                continue;
            seen = true;
            // a HID row: the unit runs its firmware
            if (device.itemData.isValid())
                it->cameBack = true;
        }
        if (seen)
            it->sinceSeen.start();
        const bool gone = !seen && (it->cameBack || it->sinceSeen.elapsed() >= kComeBackGrace.count());
        const bool busy = !it->identity.position.isEmpty() && busyPositions.contains(it->identity.position);
        it = gone && !busy ? held.erase(it) : std::next(it);
    }
}

bool UnitTracker::isHeld(const ListedDevice &device) const
{
    return std::any_of(held.cbegin(), held.cend(),
                       [&](const HeldUnit &h) { return isSameUnit(device, h.identity); });
}
