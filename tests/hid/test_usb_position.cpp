// USB port positions and serial numbers read through libudev, for hidraw nodes as hidapi lists
// them and for CDC ports as Qt lists them, on the emulated bus with its hub.

#include "hid/usb_position.h"
#include "support/bus_host.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QtTest>

namespace {

// Upper limit in milliseconds for the QTRY checks; they poll and go on as soon as the awaited list
// size is there.
constexpr int kWaitMs = 5000;

// Joins both fields with a space so that one comparison checks position and serial number
// together. An empty position gives a lone space, which is the text the tests of gone and
// unreadable names expect.
QString describe(const UsbPosition &position)
{
    return position.position + QLatin1Char(' ') + position.serialNumber;
}

} // namespace

class TestUsbPosition : public QObject
{
    Q_OBJECT

private slots:
    void samePositionInEveryMode_data();
    void samePositionInEveryMode();
    void simultaneousSwitchKeepsPositions();
    void goneNodeGivesEmpty();
    void unreadableGivesEmpty_data();
    void unreadableGivesEmpty();

private:
    ScopedWorkingDir workingDir;
};

void TestUsbPosition::samePositionInEveryMode_data()
{
    QTest::addColumn<bool>("withHub");
    QTest::addColumn<int>("hubPort"); // 0: plugged without a hub port
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<QString>("pathHint");
    QTest::addColumn<QString>("position");

    // The hub is plugged first and sits on root port 1 of bus 1, that is 1-1, and a port of the
    // hub is added after a dot: hub port 3 gives 1-1.3.
    QTest::newRow("port 3 of the hub") << true << 3 << 1 << QString() << "1-1.3";
    QTest::newRow("three interfaces on port 16") << true << 16 << 3 << QString() << "1-1.16";
    QTest::newRow("a node named other than its hidraw device")
        << true << 2 << 1 << QStringLiteral("kbd") << "1-1.2";
    // With the hub on 1-1 a device plugged straight into the bus comes to 1-2; in the next row no
    // hub takes that place, so the same call gives 1-1.
    QTest::newRow("a root port beside the hub") << true << 0 << 1 << QString() << "1-2";
    QTest::newRow("a root port, no hub on the bus") << false << 0 << 1 << QString() << "1-1";
}

void TestUsbPosition::samePositionInEveryMode()
{
    QFETCH(bool, withHub);
    QFETCH(int, hubPort);
    QFETCH(int, interfaces);
    QFETCH(QString, pathHint);
    QFETCH(QString, position);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // The 0 stands in only when there is no hub; that row also has hubPort 0, so it is never
    // passed to plug().
    const int hub = withHub ? usb.bus().addHub(16) : 0;
    emu::FamilyDeviceOptions options = quickFamilyDevice(QStringLiteral("SN-0042"));
    options.hid.interfaces = interfaces;
    options.hid.pathHint = pathHint;
    const auto device = hubPort > 0 ? usb.plug(options, hub, hubPort) : usb.plug(options);
    QVERIFY(device);
    const QString expected = position + QStringLiteral(" SN-0042");

    const QStringList nodes = hidPathsOf(QStringLiteral("SN-0042"));
    // Each interface has a hidraw node of its own. The count is checked first, since the loop
    // below would pass on an empty list.
    QCOMPARE(nodes.size(), interfaces);
    for (const QString &node : nodes)
        QCOMPARE(describe(hidrawUsbPosition(node)), expected);

    // the boot loader's port, after the switch, sits on the same port
    QVERIFY(sendSwitchReport(QStringLiteral("SN-0042")));
    // The boot port appears some time after the report is sent, so the test waits for it;
    // constFirst() below needs a list that is not empty.
    QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 1, kWaitMs);
    const QString portName = bootPorts().constFirst().portName();
    QCOMPARE(describe(serialPortUsbPosition(portName)), expected);
    // These paths were listed before the switch. They must resolve to nothing now, not to the
    // position of the device that has become a serial port.
    for (const QString &node : nodes)
        QVERIFY(!hidrawUsbPosition(node).isKnown());

    // and the firmware it restarts into
    SerialHost host;
    QVERIFY2(host.open(portName), qPrintable(host.port.errorString()));
    QVERIFY(host.askForRestart());
    // The nodes are listed afresh instead of taken from the earlier list, because the restarted
    // firmware need not get the same paths back.
    QTRY_COMPARE_WITH_TIMEOUT(hidPathsOf(QStringLiteral("SN-0042")).size(), interfaces, kWaitMs);
    for (const QString &node : hidPathsOf(QStringLiteral("SN-0042")))
        QCOMPARE(describe(hidrawUsbPosition(node)), expected);
    // The port name belonged to the boot loader, which is gone once the firmware runs again.
    QVERIFY(!serialPortUsbPosition(portName).isKnown());
}

void TestUsbPosition::simultaneousSwitchKeepsPositions()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(4);
    // plugged against the order of their ports, so that their tty names run the other way
    const auto onFour = usb.plug(quickFamilyDevice(QStringLiteral("four")), hub, 4);
    const auto onOne = usb.plug(quickFamilyDevice(QStringLiteral("one")), hub, 1);
    // Set up before either switch report goes out, so that it covers the restarts those reports
    // cause.
    QVERIFY(usb.bus().restartTogether({onOne.get(), onFour.get()}));

    QVERIFY(sendSwitchReport(QStringLiteral("one")));
    QVERIFY(sendSwitchReport(QStringLiteral("four")));
    QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 2, kWaitMs);

    // Keyed by port name, so the order in which the ports are listed does not matter. Each value
    // carries the serial number as well, so two swapped positions would fail the comparison.
    QMap<QString, QString> found; // what each listed port resolves to
    for (const QSerialPortInfo &port : bootPorts())
        found.insert(port.portName(), describe(serialPortUsbPosition(port.portName())));
    const QMap<QString, QString> expected{{usb.portName(*onOne), QStringLiteral("1-1.1 one")},
                                          {usb.portName(*onFour), QStringLiteral("1-1.4 four")}};
    QCOMPARE(found, expected);
}

void TestUsbPosition::goneNodeGivesEmpty()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(2);
    const auto inFirmware = usb.plug(familyDevice(QStringLiteral("F")), hub, 1);
    emu::FamilyDeviceOptions bootMode = familyDevice(QStringLiteral("B"));
    bootMode.initialMode = emu::Mode::BootLoader;
    const auto inBootLoader = usb.plug(bootMode, hub, 2);
    // value(0) gives an empty string when no node is listed, so the test then fails at the
    // comparison below instead of reading past the end of the list.
    const QString node = hidPathsOf(QStringLiteral("F")).value(0);
    const QString portName = usb.portName(*inBootLoader);
    // Both names must resolve while the devices are plugged in; otherwise the empty results after
    // unplugging would prove nothing.
    QCOMPARE(describe(hidrawUsbPosition(node)), QStringLiteral("1-1.1 F"));
    QCOMPARE(describe(serialPortUsbPosition(portName)), QStringLiteral("1-1.2 B"));

    usb.bus().unplug(inFirmware.get());
    usb.bus().unplug(inBootLoader.get());
    // The node path and port name are the ones kept from before the unplugging; a lone space is
    // describe() of two empty strings.
    QCOMPARE(describe(hidrawUsbPosition(node)), QStringLiteral(" "));
    QCOMPARE(describe(serialPortUsbPosition(portName)), QStringLiteral(" "));
}

void TestUsbPosition::unreadableGivesEmpty_data()
{
    QTest::addColumn<bool>("hidraw"); // else a serial port name
    QTest::addColumn<QString>("name");

    QTest::newRow("no node path") << true << QString();
    QTest::newRow("a node that never was") << true << QStringLiteral("/dev/hidraw999");
    // The path exists and is a character device, so neither of these two facts is enough to take a
    // name for a hidraw node.
    QTest::newRow("a character device that is no hidraw node") << true << QStringLiteral("/dev/null");
    QTest::newRow("a directory") << true << QStringLiteral("/dev");
    QTest::newRow("no port name") << false << QString();
    QTest::newRow("a port that never was") << false << QStringLiteral("ttyACM999");
    QTest::newRow("a node path for a port name") << false << QStringLiteral("/dev/ttyACM0");
    // Appended to /sys/class/tty/, this name would lead to /sys/class/hidraw/hidraw0, an entry of
    // another device class.
    QTest::newRow("a name that leads out of the tty class") << false << QStringLiteral("../hidraw/hidraw0");
}

void TestUsbPosition::unreadableGivesEmpty()
{
    QFETCH(bool, hidraw);
    QFETCH(QString, name);

    // a device on the bus, which none of the names may reach
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // One device runs its firmware and the other its boot loader, so the bus holds both a hidraw
    // node and a serial port that a wrong lookup could hit.
    emu::FamilyDeviceOptions bootMode = familyDevice(QStringLiteral("B"));
    bootMode.initialMode = emu::Mode::BootLoader;
    QVERIFY(usb.plug(familyDevice(QStringLiteral("F"))));
    QVERIFY(usb.plug(bootMode));

    const UsbPosition position = hidraw ? hidrawUsbPosition(name) : serialPortUsbPosition(name);
    QCOMPARE(describe(position), QStringLiteral(" "));
}

QTEST_GUILESS_MAIN(TestUsbPosition)
#include "test_usb_position.moc"
