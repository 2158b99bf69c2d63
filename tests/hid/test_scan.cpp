/*
 * Runs the real Boot window against an emulated USB bus and checks the rows of its device list and
 * the reports that reach a device. Each test enters its own working directory, sets the vendor
 * settings there or keeps the defaults, starts the emulated line, plugs its devices, and only then
 * builds the window and presses the scan button. Rows are compared in order where the settings fix
 * it and sorted where an enumeration does not. Nothing is kept between tests: window, line and
 * directory are locals of the slot.
 */
#include "hid/hid_channel.h"
#include "operator/window_operator.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "window_probe.h"

#include <switch_code.h>

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>

// The scan fills the device list from the emulated bus: HID rows of the two vendor settings,
// then the ports of devices already in boot mode; TURN 2 CDC switches the selected device.

namespace {

constexpr quint16 kFamilyVendor = 0x7a3c;
constexpr quint16 kOtherVendor = 0x1234;

// With more than one interface a single plugged device yields one list row per interface in each
// enumeration that matches it.
emu::FamilyDeviceOptions hidDevice(const QString &serial, quint16 vendorId, quint16 productId,
                                   const QString &product, int interfaces = 1)
{
    emu::FamilyDeviceOptions options = familyDevice(serial);
    options.hid.vendorId = vendorId;
    options.hid.productId = productId;
    options.hid.product = product;
    options.hid.interfaces = interfaces;
    return options;
}

// Starts the device already in boot mode, so the scan meets a serial port and no HID interface. A
// product ID other than 0xCDC0 makes a port that the scan has to leave out.
emu::FamilyDeviceOptions bootModeDevice(const QString &serial, quint16 cdcProductId = 0xCDC0)
{
    emu::FamilyDeviceOptions options = familyDevice(serial);
    options.initialMode = emu::Mode::BootLoader;
    options.cdc.productId = cdcProductId;
    return options;
}

// Takes the list by value, so the caller's rows keep their order. Used on both sides of a
// comparison when the order of the rows is not part of what is checked.
QStringList sorted(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// vendor << 16 | product as an unsigned 32-bit value, or nothing for a port row
QVariant rowData(Boot &boot, int row)
{
    // A row stored without data gives an invalid QVariant, which is how the tests tell a port from
    // a device.
    return WindowOperator(&boot).deviceList()->itemData(row, Qt::UserRole);
}

} // namespace

// The locals of each slot are destroyed in reverse order: the window goes first, then the emulated
// line, then the working directory. Keep that order of declaration, so that the window never
// outlives the bus it scans.
class TestScan : public QObject
{
    Q_OBJECT

private slots:
    void listsHomeVendorThenAnyVendorThenPorts();
    void textFiltersLeaveOutInterfaces_data();
    void textFiltersLeaveOutInterfaces();
    void keepsTwentySixEntriesPerEnumeration_data();
    void keepsTwentySixEntriesPerEnumeration();
    void vendorSettingsPickTheVendor_data();
    void vendorSettingsPickTheVendor();
    void turn2CdcSwitchesTheSelectedDevice();
};

void TestScan::listsHomeVendorThenAnyVendorThenPorts()
{
    ScopedWorkingDir dir; // default settings: HomeVID "0x7a3c", CustomVID "0"
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto family = usb.plug(hidDevice(QStringLiteral("A"), kFamilyVendor, 0x0001, QStringLiteral("Line Device")));
    const auto other = usb.plug(hidDevice(QStringLiteral("B"), kOtherVendor, 0x5678, QStringLiteral("Other Pad")));
    const auto port1 = usb.plug(bootModeDevice(QStringLiteral("C")));
    const auto port2 = usb.plug(bootModeDevice(QStringLiteral("D")));
    // Same kind of port as the two above but with product 0xCDC1; it must not show up among the
    // rows.
    const auto foreignPort = usb.plug(bootModeDevice(QStringLiteral("E"), 0xCDC1));
    QVERIFY(family && other && port1 && port2 && foreignPort);

    Boot boot;
    QComboBox *list = WindowOperator(&boot).deviceList();
    // Stands for the result of an earlier scan. It is added before the spy exists, so the index
    // change it causes is not counted.
    list->addItem(QStringLiteral("stale row"));
    list->blockSignals(true); // the scan leaves them on, whatever they were
    QSignalSpy changes(list, QOverload<int>::of(&QComboBox::currentIndexChanged));
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));

    const QStringList rows = WindowOperator(&boot).rows();
    // One row from the home vendor, two from custom vendor 0 and two ports. Neither the stale row
    // nor the 0xCDC1 port is among them.
    QCOMPARE(rows.size(), 5);
    // the home vendor's device first, then every vendor's interfaces (the family's again)
    QCOMPARE(rows.at(0), QStringLiteral("Line Device"));
    QCOMPARE(rowData(boot, 0), QVariant(0x7a3c0001u));
    // Rows 1 and 2 come from one enumeration of any vendor, whose order is not fixed, so only
    // their set is compared, and the loop below picks the expected IDs by the row's text.
    QCOMPARE(sorted(rows.mid(1, 2)), QStringList({QStringLiteral("Line Device"), QStringLiteral("Other Pad")}));
    for (int row = 1; row <= 2; ++row)
        QCOMPARE(rowData(boot, row), QVariant(rows.at(row) == QLatin1String("Other Pad") ? 0x12345678u : 0x7a3c0001u));
    // then the ports in boot mode (8888:CDC0 only) without item data
    QCOMPARE(sorted(rows.mid(3)), sorted({usb.portName(*port1), usb.portName(*port2)}));
    // Validity is checked rather than the value, because toUInt of a missing value is 0 and would
    // look like vendor 0, product 0.
    QVERIFY(!rowData(boot, 3).isValid());
    QVERIFY(!rowData(boot, 4).isValid());

    QCOMPARE(list->currentIndex(), 0);
    // Emptying and filling the list changes its current index, so a count of 0 means the scan did
    // that with signals blocked; the next check shows that it unblocked them afterwards.
    QCOMPARE(changes.count(), 0);
    QVERIFY(!list->signalsBlocked());
    QCOMPARE(WindowOperator(&boot).status(), QString()); // repeat mode is off: nothing else happens

    // nothing on the bus: an empty list without a current row
    for (const auto &device : {family, other, port1, port2, foreignPort})
        usb.bus().unplug(device.get());
    // The same window scans again, so the rows of the first scan have to be removed even though no
    // new ones replace them.
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), QString());
}

void TestScan::textFiltersLeaveOutInterfaces_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("pathHint");
    QTest::addColumn<bool>("listed");

    QTest::newRow("Receiver in the product") << "USB Receiver" << QString() << false;
    // The filter looks for the exact spelling anywhere in the product name, hence this row is left
    // out while the two spelled in another case stay listed.
    QTest::newRow("Receiver inside a word") << "NanoReceiverX" << QString() << false;
    QTest::newRow("receiver in lower case") << "Nano receiver" << QString() << true;
    QTest::newRow("RECEIVER in upper case") << "RECEIVER" << QString() << true;
    QTest::newRow("kbd in the path") << "Line Keys" << "kbd" << false;
    QTest::newRow("KBD in the path") << "Line Keys" << "KBD" << true;
}

void TestScan::textFiltersLeaveOutInterfaces()
{
    QFETCH(QString, product);
    QFETCH(QString, pathHint);
    QFETCH(bool, listed);

    ScopedWorkingDir dir;
    // A custom vendor of 0 would list each device a second time; an ID that no plugged device has
    // keeps the expected rows to one enumeration.
    writeVendorSettings(QStringLiteral("0x7a3c"), QStringLiteral("0x0bad")); // nobody's vendor
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // Two interfaces, so that the filter is seen to act on each of them and not just on the first.
    emu::FamilyDeviceOptions probe = hidDevice(QStringLiteral("A"), kFamilyVendor, 0x0001, product, 2);
    probe.hid.pathHint = pathHint;
    QVERIFY(usb.plug(probe));
    // This device passes the filters in each row of the table. Its presence proves that the scan
    // ran, so a missing probe is the filter's doing and not an empty scan.
    QVERIFY(usb.plug(hidDevice(QStringLiteral("B"), kFamilyVendor, 0x0002, QStringLiteral("Line Device"))));

    Boot boot;
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));

    QStringList expected{QStringLiteral("Line Device")};
    if (listed)
        expected << product << product; // one row per interface
    QCOMPARE(sorted(WindowOperator(&boot).rows()), sorted(expected));
}

void TestScan::keepsTwentySixEntriesPerEnumeration_data()
{
    QTest::addColumn<QString>("customVid");
    QTest::addColumn<int>("rows");

    QTest::newRow("home vendor only") << "0x0bad" << 26;
    // The limit applies to each enumeration on its own: 30 interfaces are cut to 26 for the home
    // vendor and again to 26 for any vendor, 52 rows in all.
    QTest::newRow("custom vendor 0 lists them again") << "0" << 52;
}

void TestScan::keepsTwentySixEntriesPerEnumeration()
{
    QFETCH(QString, customVid);
    QFETCH(int, rows);

    ScopedWorkingDir dir;
    writeVendorSettings(QStringLiteral("0x7a3c"), customVid);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // A single device with 30 interfaces goes over the limit of 26 without plugging 30 devices.
    QVERIFY(usb.plug(hidDevice(QStringLiteral("A"), kFamilyVendor, 0x0001, QStringLiteral("Hub Device"), 30)));

    Boot boot;
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));

    // Builds a list of the expected number of equal texts, so one comparison checks both the count
    // and the content.
    QCOMPARE(WindowOperator(&boot).rows(), QStringList(QVector<QString>(rows, QStringLiteral("Hub Device")).toList()));
}

void TestScan::vendorSettingsPickTheVendor_data()
{
    QTest::addColumn<QString>("homeVid");
    QTest::addColumn<QString>("customVid");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("ordered"); // an enumeration of any vendor has no order of its own

    const QString family = QStringLiteral("Line Device");
    const QString other = QStringLiteral("Other Pad");
    // Fills the setting that a row is not about, so that it adds no rows of its own.
    const QString nobody = QStringLiteral("0x0bad");

    QTest::newRow("with 0x") << "0x7a3c" << nobody << QStringList{family} << true;
    QTest::newRow("without 0x") << "7a3c" << nobody << QStringList{family} << true;
    QTest::newRow("upper case") << "0X7A3C" << nobody << QStringList{family} << true;
    QTest::newRow("another vendor") << "0x1234" << nobody << QStringList{other} << true;
    // The family device is plugged first yet listed second: the order follows the settings, home
    // before custom, and not the order of plugging.
    QTest::newRow("custom vendor after home vendor") << "1234" << "7a3c" << QStringList{other, family} << true;
    // The home vendor matches nothing here, so both devices come from the custom enumeration alone
    // and appear once each.
    QTest::newRow("custom vendor 0 is any vendor") << "0x0bad" << "0" << QStringList{family, other} << false;
    // a text that gives no vendor ID once read as 0, any vendor; now it lists nothing
    QTest::newRow("over 16 bits lists nothing") << "0x17a3c" << nobody << QStringList() << true;
    QTest::newRow("garbage lists nothing") << "zz" << nobody << QStringList() << true;
    QTest::newRow("empty lists nothing") << "" << nobody << QStringList() << true;
    QTest::newRow("over 32 bits lists nothing") << "0x100007a3c" << nobody << QStringList() << true;
    // Only the custom enumeration comes out empty; the home vendor is still read and gives its
    // row. Taken as vendor 0, the custom text would have added both devices.
    QTest::newRow("custom vendor garbage lists nothing") << "0x7a3c" << "-1" << QStringList{family} << true;
}

void TestScan::vendorSettingsPickTheVendor()
{
    QFETCH(QString, homeVid);
    QFETCH(QString, customVid);
    QFETCH(QStringList, rows);
    QFETCH(bool, ordered);

    ScopedWorkingDir dir;
    writeVendorSettings(homeVid, customVid);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(usb.plug(hidDevice(QStringLiteral("A"), kFamilyVendor, 0x0001, QStringLiteral("Line Device"))));
    QVERIFY(usb.plug(hidDevice(QStringLiteral("B"), kOtherVendor, 0x5678, QStringLiteral("Other Pad"))));

    Boot boot;
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));

    // Both sides are sorted or neither is, so the rows with a fixed order still fail when the scan
    // mixes it up.
    QCOMPARE(ordered ? WindowOperator(&boot).rows() : sorted(WindowOperator(&boot).rows()), ordered ? rows : sorted(rows));
}

void TestScan::turn2CdcSwitchesTheSelectedDevice()
{
    ScopedWorkingDir dir;
    writeConfigBool(kKeyTestShow, true);
    writeVendorSettings(QStringLiteral("0x7a3c"), QStringLiteral("0x0bad"));
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(hidDevice(QStringLiteral("A"), kFamilyVendor, 0x0042, QStringLiteral("Line Device")));
    QVERIFY(device);

    Boot boot;
    auto *turn = WindowOperator(&boot).need<QPushButton>(QStringLiteral("pushButton_TEST"));
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));
    // The only row is also the current one, so the click below acts on this device.
    QCOMPARE(WindowOperator(&boot).rows(), QStringList{QStringLiteral("Line Device")});

    turn->click();
    const QByteArray switchReport = QByteArray("\x54", 1) + QByteArray(kSwitchCode, 8) + QByteArray(1, '\0');
    // Comparing the whole list shows that exactly one report was sent, not merely that the right
    // one is among several.
    QCOMPARE(device->hidReports(), QList<QByteArray>{switchReport});
    // nothing shown, nothing else touched
    QCOMPARE(WindowOperator(&boot).status(), QString());
    QCOMPARE(WindowOperator(&boot).background(), QColor(Qt::white));
    QCOMPARE(WindowOperator(&boot).rows(), QStringList{QStringLiteral("Line Device")});

    // The device does not change over within the click, so this keeps the event loop running until
    // the emulated device is back in boot mode, for up to five seconds. Scanning earlier could
    // miss the port.
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*device), emu::Mode::BootLoader, 5000);
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));
    // The list is not refreshed by the switch itself; only this second scan replaces the HID row
    // with the port.
    QCOMPARE(WindowOperator(&boot).rows(), QStringList{usb.portName(*device)});

    // a port row carries no IDs: no device opens, nothing is sent
    turn->click();
    // The device still holds the one report from the first click, so the second click added none.
    QCOMPARE(device->hidReports(), QList<QByteArray>{switchReport});
    QCOMPARE(WindowOperator(&boot).status(), QString());
    QCOMPARE(WindowOperator(&boot).rows(), QStringList{usb.portName(*device)});
}

// The tests build widgets, so the main function must create a full QApplication.
QTEST_MAIN(TestScan)
#include "test_scan.moc"
