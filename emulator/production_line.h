#pragma once

#include "device.h"
#include "emulated_device.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

namespace emu {

class UsbBus;

// A queue of devices that an operator puts on the bus one after another: the first is
// plugged by start(); once the current one has been flashed (its boot loader restarted it
// into the firmware after the reset command) it is taken off the bus, and the next one is
// plugged nextDelay later. A device that failed stays until takeOffCurrent().
class ProductionLine : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultNextDelayMs = 300;

    explicit ProductionLine(UsbBus *bus, QObject *parent = nullptr);

    // adds a device at the end of the queue; returns its index
    int append(std::shared_ptr<EmulatedDevice> device);
    // plugs the first device not yet handled (the line does nothing before this)
    void start();
    // takes the current device off the bus (a device that failed, or one that left by
    // itself) and plugs the next one nextDelay later
    void takeOffCurrent();

    void setNextDelayMs(int ms) { nextDelayMs = ms; }
    int count() const { return int(queue.size()); }
    // index of the device on the bus or about to be plugged; -1 before start and once
    // every device has been handled
    int currentIndex() const { return current; }
    EmulatedDevice *device(int index) const;
    // devices taken off after a flash
    int flashedCount() const { return flashed; }
    bool isFinished() const { return finishedAll; }

signals:
    void deviceArrived(int index);
    void deviceFlashed(int index);
    void deviceTakenOff(int index, bool flashed);
    // every device of the queue has been taken off
    void finished();

private:
    void plugCurrent();
    void advance(bool wasFlashed);
    void onBusEventDone(emu::EmulatedDevice *device, emu::BusEvent event);

    UsbBus *bus;
    std::vector<std::shared_ptr<EmulatedDevice>> queue;
    QTimer nextTimer;
    int current = -1;
    int flashed = 0;
    int nextDelayMs = kDefaultNextDelayMs;
    bool started = false;
    bool finishedAll = false;
};

} // namespace emu
