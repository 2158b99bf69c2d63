/*
 * Sets up an emulated USB bus with a production line on top of it and puts devices on either.
 * plug() attaches a device at once and passes the bus's answer through plugged(), while
 * startLine() hands its devices to the queue, which brings them on. Both return shared pointers,
 * so a test can look at a device afterwards.
 */
#include "emulated_line.h"

EmulatedLine::EmulatedLine()
    : usb(std::make_unique<emu::UsbBus>())
    , queue(std::make_unique<emu::ProductionLine>(usb.get()))
{
}

EmulatedLine::~EmulatedLine()
{
    queue.reset(); // before the bus it listens to
}

std::shared_ptr<emu::FamilyDevice> EmulatedLine::plug(const emu::FamilyDeviceOptions &options)
{
    auto device = std::make_shared<emu::FamilyDevice>(options);
    return plugged(device, usb->plug(device));
}

std::shared_ptr<emu::FamilyDevice> EmulatedLine::plug(const emu::FamilyDeviceOptions &options, int hub, int hubPort)
{
    auto device = std::make_shared<emu::FamilyDevice>(options);
    return plugged(device, usb->plug(device, hub, hubPort));
}

std::shared_ptr<emu::FamilyDevice> EmulatedLine::plugged(std::shared_ptr<emu::FamilyDevice> device, bool accepted)
{
    if (!accepted) {
        // qFail() records the failure without leaving the test, so the null below is what tells
        // the caller.
        QTest::qFail(qPrintable(QStringLiteral("the emulated bus refused the device: ") + usb->errorString()),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return device;
}

QList<std::shared_ptr<emu::FamilyDevice>> EmulatedLine::startLine(const QList<emu::FamilyDeviceOptions> &devices)
{
    QList<std::shared_ptr<emu::FamilyDevice>> made;
    for (const emu::FamilyDeviceOptions &options : devices) {
        auto device = std::make_shared<emu::FamilyDevice>(options);
        queue->append(device);
        made << device;
    }
    // Started once all are queued; made[i] belongs to devices[i].
    queue->start();
    return made;
}

emu::FamilyDeviceOptions familyDevice(const QString &serial)
{
    emu::FamilyDeviceOptions options;
    // One serial for both modes lets a test find the device again after it restarts.
    options.hid.serial = serial;
    options.cdc.serial = serial;
    return options;
}

emu::FamilyDeviceOptions quickFamilyDevice(const QString &serial)
{
    emu::FamilyDeviceOptions options = familyDevice(serial);
    options.firmware.reEnumerationDelayMs = 20;
    options.bootLoader.resetDelayMs = 20;
    return options;
}
