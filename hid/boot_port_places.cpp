#include "boot_port_places.h"

#include "boot_port.h"

#include <QSerialPortInfo>
#include <algorithm>

QString BootPortPlaces::positionOf(const QString &portName) const
{
    QReadLocker read(&lock);
    return places.value(portName);
}

bool BootPortPlaces::anyAt(const QString &position) const
{
    QReadLocker read(&lock);
    return std::find(places.cbegin(), places.cend(), position) != places.cend();
}

void BootPortPlaces::set(const QString &portName, const QString &position)
{
    QWriteLocker write(&lock);
    places.insert(portName, position);
}

void BootPortPlaces::remove(const QString &portName)
{
    QWriteLocker write(&lock);
    places.remove(portName);
}

void BootPortPlaces::replace(const QHash<QString, QString> &positionsByName)
{
    QWriteLocker write(&lock);
    places = positionsByName;
}

BootPortSearch bootPortSearchAt(const std::shared_ptr<const BootPortPlaces> &places, const QString &position)
{
    BootPortSearch search;
    search.listing = [places, position] {
        return places->anyAt(position) ? QSerialPortInfo::availablePorts() : QList<QSerialPortInfo>();
    };
    search.accepts = [places, position](const QSerialPortInfo &port) {
        return isBootPort(port) && places->positionOf(port.portName()) == position;
    };
    return search;
}
