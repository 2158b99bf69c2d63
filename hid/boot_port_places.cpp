/*
 * Holds the known boot ports by port name behind a read-write lock, so that lookups by position
 * can run while another thread updates them.
 */
#include "boot_port_places.h"

#include <algorithm>

QList<FoundBootPort> BootPortPlaces::at(const QString &position) const
{
    QList<FoundBootPort> found;
    QReadLocker read(&lock);
    for (const FoundBootPort &port : places) {
        if (port.position == position)
            found << port;
    }
    read.unlock();
    // one port at a position, but should there be more, always the same one first
    std::sort(found.begin(), found.end(),
              [](const FoundBootPort &a, const FoundBootPort &b) { return a.portName < b.portName; });
    return found;
}

void BootPortPlaces::set(const FoundBootPort &port)
{
    QWriteLocker write(&lock);
    places.insert(port.portName, port);
}

void BootPortPlaces::remove(const QString &portName)
{
    QWriteLocker write(&lock);
    places.remove(portName);
}

void BootPortPlaces::replace(const QList<FoundBootPort> &ports)
{
    // Built before the lock is taken, so readers wait only for the swap. Of two ports with one
    // name, the later wins.
    QHash<QString, FoundBootPort> byName;
    for (const FoundBootPort &port : ports)
        byName.insert(port.portName, port);
    QWriteLocker write(&lock);
    places.swap(byName);
}

std::function<QList<FoundBootPort>()> bootPortLookAt(const std::shared_ptr<const BootPortPlaces> &places,
                                                     const QString &position)
{
    // The callable shares ownership of the table and looks afresh on each call.
    return [places, position] { return places->at(position); };
}
