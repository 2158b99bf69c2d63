// The emulated hub: devices on chosen ports of it, what a unit does after its reset, and
// devices that re-enumerate together. Where libudev finds them is tested with the lookup
// itself (tests/hid/test_usb_position.cpp).

#include "hid/raw_hid_device.h"
#include "support/bus_host.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr quint16 kFamilyVendor = 0x7a3c;
constexpr int kWaitMs = 5000;

} // namespace

Q_DECLARE_METATYPE(emu::AfterReset)

class TestUsbHub : public QObject
{
    Q_OBJECT

private slots:
    void plugOnHubPort_data();
    void plugOnHubPort();
    void hubSizeIsChecked_data();
    void hubSizeIsChecked();
    void unitAfterItsReset_data();
    void unitAfterItsReset();
    void restartTogetherWaitsForTheLast();
    void restartTogetherLetsGoOfADeviceThatLeaves();

private:
    ScopedWorkingDir workingDir;
};

void TestUsbHub::plugOnHubPort_data()
{
    QTest::addColumn<int>("rootPort");     // of the hub asked for; 0: plugged without a hub port
    QTest::addColumn<int>("hubPort");
    QTest::addColumn<QString>("position"); // empty: refused

    // the device plugged first sits on root port 1, the hub on 1-2 with four ports, and a
    // device on its port 2
    QTest::newRow("port 3 of the hub") << 2 << 3 << "1-2.3";
    QTest::newRow("the hub's last port") << 2 << 4 << "1-2.4";
    QTest::newRow("no hub port: the next root port") << 0 << 0 << "1-3";
    QTest::newRow("a port the hub does not have") << 2 << 5 << "";
    QTest::newRow("port 0") << 2 << 0 << "";
    QTest::newRow("a port that holds a device") << 2 << 2 << "";
    QTest::newRow("a root port that holds no hub") << 1 << 1 << "";
}

void TestUsbHub::plugOnHubPort()
{
    QFETCH(int, rootPort);
    QFETCH(int, hubPort);
    QFETCH(QString, position);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto first = usb.plug(familyDevice(QStringLiteral("first")));
    QCOMPARE(usb.bus().position(first.get()), QStringLiteral("1-1"));
    const int hub = usb.bus().addHub(4);
    QCOMPARE(hub, 2);
    QVERIFY(usb.plug(familyDevice(QStringLiteral("on 2")), hub, 2));

    auto device = std::make_shared<emu::FamilyDevice>(familyDevice(QStringLiteral("new")));
    const bool plugged = rootPort == 0 ? usb.bus().plug(device) : usb.bus().plug(device, rootPort, hubPort);
    QCOMPARE(plugged, !position.isEmpty());
    if (!plugged) {
        QVERIFY(!usb.bus().errorString().isEmpty());
        QVERIFY(!usb.bus().isPlugged(device.get()));
        QVERIFY(hidPathsOf(QStringLiteral("new")).isEmpty());
        return;
    }
    QCOMPARE(usb.bus().position(device.get()), position);
    QVERIFY(!hidPathsOf(QStringLiteral("new")).isEmpty());
    QCOMPARE(hidInterfaces(kFamilyVendor).size(), 3);
}

void TestUsbHub::hubSizeIsChecked_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("one port") << 1 << true;
    QTest::newRow("sixteen ports") << 16 << true;
    QTest::newRow("as many as the kernel takes") << emu::UsbBus::kMaxHubPorts << true;
    QTest::newRow("no port") << 0 << false;
    QTest::newRow("one more than the kernel takes") << emu::UsbBus::kMaxHubPorts + 1 << false;
}

void TestUsbHub::hubSizeIsChecked()
{
    QFETCH(int, ports);
    QFETCH(bool, accepted);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(ports);
    QCOMPARE(hub != 0, accepted);
    if (!accepted) {
        QVERIFY(!usb.bus().errorString().isEmpty());
        // the root port the hub did not take goes to the next device
        QCOMPARE(usb.bus().position(usb.plug().get()), QStringLiteral("1-1"));
        return;
    }
    QVERIFY(usb.plug(familyDevice(QStringLiteral("last")), hub, ports));
    QVERIFY(!usb.bus().plug(std::make_shared<emu::FamilyDevice>(), hub, ports + 1));
}

void TestUsbHub::unitAfterItsReset_data()
{
    QTest::addColumn<emu::AfterReset>("afterReset");
    QTest::addColumn<emu::Mode>("modeAfter");

    QTest::newRow("comes back in its firmware (as before)") << emu::AfterReset::RestartIntoFirmware << emu::Mode::Firmware;
    QTest::newRow("leaves the bus") << emu::AfterReset::LeaveTheBus << emu::Mode::Gone;
}

void TestUsbHub::unitAfterItsReset()
{
    QFETCH(emu::AfterReset, afterReset);
    QFETCH(emu::Mode, modeAfter);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(4);
    emu::FamilyDeviceOptions options = quickFamilyDevice(QStringLiteral("unit"));
    options.bootLoader.afterReset = afterReset;
    const auto unit = usb.plug(options, hub, 3);
    QSignalSpy done(&usb.bus(), &emu::UsbBus::busEventDone);

    QVERIFY(sendSwitchReport(QStringLiteral("unit")));
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*unit), emu::Mode::BootLoader, kWaitMs);
    QCOMPARE(usb.bus().position(unit.get()), QStringLiteral("1-1.3"));
    SerialHost host;
    QVERIFY2(host.open(usb.portName(*unit)), qPrintable(host.port.errorString()));
    QVERIFY(host.askForRestart());

    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, kWaitMs);
    QCOMPARE(usb.pluggedMode(*unit), modeAfter);
    QCOMPARE(unit->mode(), modeAfter);
    QCOMPARE(usb.bus().position(unit.get()), QStringLiteral("1-1.3"));
    QVERIFY(bootPorts().isEmpty());
    QCOMPARE(hidPathsOf(QStringLiteral("unit")).isEmpty(), modeAfter == emu::Mode::Gone);

    // the next unit goes on the port once the last one has left it
    const bool portFree = modeAfter == emu::Mode::Gone;
    auto next = std::make_shared<emu::FamilyDevice>(quickFamilyDevice(QStringLiteral("next")));
    QCOMPARE(usb.bus().plug(next, hub, 3), portFree);
    if (!portFree) {
        usb.bus().unplug(unit.get());
        QVERIFY2(usb.bus().plug(next, hub, 3), qPrintable(usb.bus().errorString()));
    }
    QCOMPARE(usb.bus().position(next.get()), QStringLiteral("1-1.3"));
    QVERIFY(usb.portName(*next) != usb.portName(*unit));
}

void TestUsbHub::restartTogetherWaitsForTheLast()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(4);
    // plugged in the opposite order of their ports, so that their tty names run the other way
    const auto onFour = usb.plug(quickFamilyDevice(QStringLiteral("four")), hub, 4);
    const auto onTwo = usb.plug(quickFamilyDevice(QStringLiteral("two")), hub, 2);
    QVERIFY(usb.bus().restartTogether({onTwo.get(), onFour.get()}));
    QVERIFY(!usb.bus().restartTogether({onTwo.get()})); // in a group already

    // what the bus holds when it announces the first arrival in the boot loader
    QList<emu::Mode> modesAtFirstArrival;
    connect(&usb.bus(), &emu::UsbBus::deviceArrived, this, [&](emu::EmulatedDevice *, emu::Mode mode) {
        if (mode == emu::Mode::BootLoader && modesAtFirstArrival.isEmpty())
            modesAtFirstArrival = {usb.pluggedMode(*onTwo), usb.pluggedMode(*onFour)};
    });
    QSignalSpy arrived(&usb.bus(), &emu::UsbBus::deviceArrived);

    QVERIFY(sendSwitchReport(QStringLiteral("two")));
    QTest::qWait(200); // ten times its re-enumeration delay: it waits for the other one
    QCOMPARE(usb.pluggedMode(*onTwo), emu::Mode::Firmware);
    QVERIFY(arrived.isEmpty());
    QVERIFY(sendSwitchReport(QStringLiteral("four")));

    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 2, kWaitMs);
    QCOMPARE(modesAtFirstArrival, (QList<emu::Mode>{emu::Mode::BootLoader, emu::Mode::BootLoader}));
    // in the order given
    QCOMPARE(arrived.at(0).at(0).value<emu::EmulatedDevice *>(), onTwo.get());
    QCOMPARE(bootPorts().size(), 2);
    QCOMPARE(usb.bus().position(onTwo.get()), QStringLiteral("1-1.2"));
    QCOMPARE(usb.bus().position(onFour.get()), QStringLiteral("1-1.4"));

    // the group is spent: the next restarts come each on its own
    SerialHost host;
    QVERIFY2(host.open(usb.portName(*onTwo)), qPrintable(host.port.errorString()));
    QVERIFY(host.askForRestart());
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*onTwo), emu::Mode::Firmware, kWaitMs);
    QCOMPARE(usb.pluggedMode(*onFour), emu::Mode::BootLoader);
}

void TestUsbHub::restartTogetherLetsGoOfADeviceThatLeaves()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(2);
    const auto waiting = usb.plug(quickFamilyDevice(QStringLiteral("waiting")), hub, 1);
    const auto pulled = usb.plug(quickFamilyDevice(QStringLiteral("pulled")), hub, 2);
    QVERIFY(usb.bus().restartTogether({waiting.get(), pulled.get()}));

    QVERIFY(sendSwitchReport(QStringLiteral("waiting")));
    QTest::qWait(200);
    QCOMPARE(usb.pluggedMode(*waiting), emu::Mode::Firmware);
    // the other one is pulled before its restart: the one that waits goes on alone
    usb.bus().unplug(pulled.get());
    QCOMPARE(usb.pluggedMode(*waiting), emu::Mode::BootLoader);
    QCOMPARE(bootPorts().size(), 1);
    QCOMPARE(bootPorts().constFirst().portName(), usb.portName(*waiting));
}

QTEST_GUILESS_MAIN(TestUsbHub)
#include "test_usb_hub.moc"
