/*
 * Drives a queue of devices over one bus, a device at a time. `current` holds the state:
 * plugCurrent() puts that device on, a restart into the firmware or takeOffCurrent() leads to
 * advance(), and the single-shot timer brings plugCurrent() again for the next one.
 */
#include "production_line.h"

#include "usb_bus.h"

namespace emu {

ProductionLine::ProductionLine(UsbBus *bus, QObject *parent)
    : QObject(parent)
    , bus(bus)
{
    nextTimer.setSingleShot(true);
    connect(&nextTimer, &QTimer::timeout, this, &ProductionLine::plugCurrent);
    connect(bus, &UsbBus::busEventDone, this, &ProductionLine::onBusEventDone);
}

int ProductionLine::append(std::shared_ptr<EmulatedDevice> device)
{
    queue.push_back(std::move(device));
    // Also true when start() found an empty queue; before start() the device just waits.
    if (started && current < 0 && !nextTimer.isActive()) {
        // the line had run empty: carry on with the new device
        finishedAll = false;
        current = count() - 1;
        nextTimer.start(nextDelayMs);
    }
    return count() - 1;
}

void ProductionLine::start()
{
    if (started)
        return;
    started = true;
    if (queue.empty())
        return;
    current = 0;
    plugCurrent();
}

EmulatedDevice *ProductionLine::device(int index) const
{
    return index >= 0 && index < count() ? queue[size_t(index)].get() : nullptr;
}

void ProductionLine::plugCurrent()
{
    EmulatedDevice *device = this->device(current);
    if (!device)
        return;
    if (!bus->plug(queue[size_t(current)])) {
        // `current` stays on this device and no timer runs, so the line stands still until
        // takeOffCurrent().
        qWarning("production line: device %d cannot be plugged: %s", current, qPrintable(bus->errorString()));
        return;
    }
    emit deviceArrived(current);
}

void ProductionLine::takeOffCurrent()
{
    if (current < 0)
        return;
    advance(false);
}

void ProductionLine::onBusEventDone(EmulatedDevice *device, BusEvent event)
{
    if (event != BusEvent::RestartIntoFirmware || current < 0 || device != this->device(current))
        return;
    ++flashed;
    emit deviceFlashed(current);
    advance(true);
}

void ProductionLine::advance(bool wasFlashed)
{
    nextTimer.stop();
    const int index = current;
    bus->unplug(device(index));
    // Moved on before the signal goes out: with 2 devices, index 0 gives 1 and index 1 gives -1. A
    // slot of deviceTakenOff may append() then, which sets `current` again, and finished() is not
    // emitted.
    current = index + 1 < count() ? index + 1 : -1;
    emit deviceTakenOff(index, wasFlashed);
    if (current >= 0) {
        nextTimer.start(nextDelayMs);
    } else {
        finishedAll = true;
        emit finished();
    }
}

} // namespace emu
