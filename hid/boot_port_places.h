#pragma once

#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <functional>
#include <memory>

class QSerialPortInfo;

// Where each boot-mode port on the bus sits, as the bus's events told it (DeviceMonitor): the
// boot port of a unit's own position is found by its name, without asking udev again. Safe on
// any thread: the monitor's thread writes it, port searches read it from theirs.
class BootPortPlaces
{
public:
    // the position of the boot port with this name (ttyACM3); empty when none is known
    QString positionOf(const QString &portName) const;
    // whether a boot port is known at `position`
    bool anyAt(const QString &position) const;

    void set(const QString &portName, const QString &position);
    void remove(const QString &portName);
    void replace(const QHash<QString, QString> &positionsByName);

private:
    mutable QReadWriteLock lock;
    QHash<QString, QString> places; // port name: position
};

// An attempt's port search at `position` from what the events told: the serial ports are
// listed only once a boot port is at that position, and the port taken is the one there.
struct BootPortSearch {
    std::function<QList<QSerialPortInfo>()> listing;
    std::function<bool(const QSerialPortInfo &)> accepts;
};
BootPortSearch bootPortSearchAt(const std::shared_ptr<const BootPortPlaces> &places, const QString &position);
