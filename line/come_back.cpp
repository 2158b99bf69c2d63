#include "come_back.h"

#include <algorithm>

ComeBack judgeComeBack(const ComeBackWatch &watch, const SeenAtPosition &device)
{
    const UnitIdentity &unit = watch.unit;
    if (!device.inFirmware) {
        // a boot port: the unit itself, still or again in its boot loader, unless it shows
        // another serial number
        const bool other = !device.serial.isEmpty() && !unit.serials.isEmpty() && !unit.serials.contains(device.serial);
        return other ? ComeBack::NewUnit : ComeBack::Undecided;
    }
    // what its firmware reports: known when it was started there, else any serial it showed
    QStringList own = unit.serials;
    if (unit.firmwareSerial)
        own = unit.firmwareSerial->isEmpty() ? QStringList() : QStringList{*unit.firmwareSerial};
    // nothing to tell it by but its position
    if (own.isEmpty())
        return ComeBack::Returned;
    if (!device.serial.isEmpty())
        return own.contains(device.serial) ? ComeBack::Returned : ComeBack::NewUnit;
    // no serial number where its own is awaited: another unit, once it has surely come after
    // the unit's boot port left
    const bool afterBootPort = watch.bootPortLeftAt >= 0 && device.appearedAt >= watch.bootPortLeftAt;
    return afterBootPort ? ComeBack::NewUnit : ComeBack::Undecided;
}

ComeBack judgeLook(ComeBackWatch &watch, const QList<ListedDevice> &atPosition, qint64 lookedAt)
{
    const bool bootPortThere = std::any_of(atPosition.cbegin(), atPosition.cend(),
                                           [](const ListedDevice &device) { return !device.itemData.isValid(); });
    if (!bootPortThere && watch.bootPortLeftAt < 0)
        watch.bootPortLeftAt = lookedAt;
    ComeBack judged = ComeBack::Undecided;
    for (const ListedDevice &device : atPosition) {
        switch (judgeComeBack(watch, SeenAtPosition{device.serial, device.itemData.isValid(), lookedAt})) {
        case ComeBack::Returned:
            return ComeBack::Returned;
        case ComeBack::NewUnit:
            judged = ComeBack::NewUnit;
            break;
        case ComeBack::Undecided:
            break;
        }
    }
    return judged;
}
