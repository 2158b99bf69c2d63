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
    if (!usb->plug(device)) {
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
    queue->start();
    return made;
}

emu::FamilyDeviceOptions familyDevice(const QString &serial)
{
    emu::FamilyDeviceOptions options;
    options.hid.serial = serial;
    options.cdc.serial = serial;
    return options;
}
