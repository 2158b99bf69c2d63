#pragma once

#include "emulator/family_device.h"
#include "emulator/production_line.h"
#include "emulator/usb_bus.h"

#include <QList>
#include <QtTest>
#include <memory>

// The emulated USB bus of a test and the devices on it. The test process must run under
// the umockdev preload (boot_add_emulated_test does that); check it with
// BOOT_REQUIRE_EMULATED_BUS first.
//
//     EmulatedLine usb;
//     BOOT_REQUIRE_EMULATED_BUS(usb);
//     auto device = usb.plug();                    // a device of the family, in firmware mode
//     ... drive the window ...
//     QCOMPARE(device->bootMessages().last(), QStringLiteral("ZRST"));
//
//     const int hub = usb.bus().addHub(4);          // positions 1-<hub>.1 to 1-<hub>.4
//     auto onPort3 = usb.plug(familyDevice("SN-3"), hub, 3);
//
//     auto devices = usb.startLine({{}, {}, {}});  // three devices, plugged one after another
//     QTRY_COMPARE_WITH_TIMEOUT(usb.line().flashedCount(), 3, 60000);
class EmulatedLine
{
public:
    EmulatedLine();
    ~EmulatedLine();
    EmulatedLine(const EmulatedLine &) = delete;
    EmulatedLine &operator=(const EmulatedLine &) = delete;

    bool isActive() const { return usb->isActive(); }
    QString errorString() const { return usb->errorString(); }
    emu::UsbBus &bus() { return *usb; }
    emu::ProductionLine &line() { return *queue; }

    // plugs a new device now (in options.initialMode), outside the line; fails the test
    // (returns null) when the bus refuses it
    std::shared_ptr<emu::FamilyDevice> plug(const emu::FamilyDeviceOptions &options = {});
    // the same on port `hubPort` of the hub on root port `hub` (UsbBus::addHub)
    std::shared_ptr<emu::FamilyDevice> plug(const emu::FamilyDeviceOptions &options, int hub, int hubPort);
    // queues one device per entry on the line and plugs the first; each next one comes
    // when the one before has been flashed and taken off (or taken off with takeOffCurrent)
    QList<std::shared_ptr<emu::FamilyDevice>> startLine(const QList<emu::FamilyDeviceOptions> &devices);

    // the CDC port name of a device (ttyACM<n>), as Qt lists it
    QString portName(const emu::FamilyDevice &device) const { return usb->portName(&device); }
    emu::Mode pluggedMode(const emu::FamilyDevice &device) const { return usb->pluggedMode(&device); }

private:
    std::shared_ptr<emu::FamilyDevice> plugged(std::shared_ptr<emu::FamilyDevice> device, bool accepted);

    std::unique_ptr<emu::UsbBus> usb;
    std::unique_ptr<emu::ProductionLine> queue;
};

// options of a device of the family with the given USB serial number (HID and CDC)
emu::FamilyDeviceOptions familyDevice(const QString &serial);
// the same, restarting 20 ms after it is asked to, either way
emu::FamilyDeviceOptions quickFamilyDevice(const QString &serial);

// skips the test when the process does not run under the umockdev preload
#define BOOT_REQUIRE_EMULATED_BUS(fixture)                                                            \
    do {                                                                                               \
        if (!(fixture).isActive())                                                                     \
            QSKIP(qPrintable(QStringLiteral("no emulated USB bus (%1); run it through ctest, which "   \
                                            "sets LD_PRELOAD=libumockdev-preload.so.0")                \
                                 .arg((fixture).errorString())));                                      \
    } while (false)
