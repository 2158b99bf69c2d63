/*
 * Picks the row to start next while holding back the unit last flashed. unitFlashed begins the
 * hold; later choose calls mark that unit's rows and end the hold after it has stayed out of the
 * listings long enough.
 */
#include "repeat_choice.h"

#include "device_ids.h"

bool isSameUnit(const ListedDevice &device, const UnitIdentity &unit)
{
    // With serials on both sides a mismatch is final, even at the same position.
    if (!device.serial.isEmpty() && !unit.serials.isEmpty())
        return unit.serials.contains(device.serial);
    return !device.position.isEmpty() && device.position == unit.position;
}

int RepeatChoice::choose(const QList<ListedDevice> &listed, const QList<std::uint16_t> &vendors)
{
    QList<QVariant> itemData;
    QList<bool> held;
    bool seen = false;
    for (const ListedDevice &device : listed) {
        itemData << device.itemData;
        const bool same = holding && isSameUnit(device, heldBack);
        held << same;
        seen = seen || same;
    }
    // Each sighting restarts the full 3 seconds of absence.
    if (seen)
        sinceSeen.start();
    else if (holding && sinceSeen.elapsed() >= kLeftBusAfter.count())
        holding = false;

    return firstRepeatRow(itemData, vendors, holding ? held : QList<bool>());
}

void RepeatChoice::unitFlashed(const UnitIdentity &unit)
{
    heldBack = unit;
    holding = true;
    sinceSeen.start();
}

bool RepeatChoice::givesUp()
{
    // With a limit of 20, the 21st empty scan is the first to pass.
    if (emptyScans <= kEmptyScansBeforeGiveUp)
        return false;
    emptyScans = 0;
    return true;
}
