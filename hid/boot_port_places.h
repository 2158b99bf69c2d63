#pragma once

#include "hid/boot_port.h"

#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <functional>
#include <memory>

// Where each boot-mode port on the bus sits, as the bus's events told it (DeviceMonitor): the
// boot port of a unit's own position is found there, without listing the serial ports or
// asking udev again. Safe on any thread: the monitor's thread writes it, port searches read it
// from theirs.
class BootPortPlaces
{
public:
    // the boot ports known at `position`, by their names
    QList<FoundBootPort> at(const QString &position) const;

    // by its name (ttyACM3), with its position and the serial number it reports
    void set(const FoundBootPort &port);
    void remove(const QString &portName);
    void replace(const QList<FoundBootPort> &ports);

private:
    mutable QReadWriteLock lock;
    QHash<QString, FoundBootPort> places; // by port name
};

// An attempt's look for its boot port at `position` from what the events told: the port
// there, as soon as the events have shown one, and no listing of the serial ports
std::function<QList<FoundBootPort>()> bootPortLookAt(const std::shared_ptr<const BootPortPlaces> &places,
                                                     const QString &position);
