/*
 * Shows each listing to the tracker before asking what is held, so that a unit just let go no
 * longer blocks its row.
 */
#include "repeat_choice.h"

#include "hid/device_ids.h"

int RepeatChoice::choose(const QList<ListedDevice> &listed, const QList<std::uint16_t> &vendors)
{
    units.look(listed);
    QList<QVariant> itemData;
    QList<bool> held;
    for (const ListedDevice &device : listed) {
        itemData << device.itemData;
        held << units.isHeld(device);
    }
    return firstRepeatRow(itemData, vendors, units.holdsAny() ? held : QList<bool>());
}

void RepeatChoice::unitFlashed(const UnitIdentity &unit)
{
    // one unit at a time: the one flashed last
    units = UnitTracker();
    units.hold(unit);
}

void RepeatChoice::unitLeftAlone(const UnitIdentity &unit)
{
    units = UnitTracker();
    units.holdPresent(unit);
}

bool RepeatChoice::givesUp()
{
    // With a limit of 20, the 21st empty scan in a row is the first that can give true.
    if (emptyScans <= kEmptyScansBeforeGiveUp)
        return false;
    emptyScans = 0;
    return true;
}
