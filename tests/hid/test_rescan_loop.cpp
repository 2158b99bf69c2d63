#include "operator/file_dialog.h"
#include "operator/window_operator.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "window_probe.h"

#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

// Repeat mode: a scan that finds a device starts the attempt a second later, one that finds
// none scans again a second later and gives up (message, red) after a long run of them.
// The runs of empty scans are driven by name instead of waiting a second for each.

namespace {

const QString kGiveUp = QStringLiteral("Out time ,can not found device");
const QString kFound = QStringLiteral("repeatCnt :  0");

emu::FamilyDeviceOptions deviceNamed(const QString &product, const QString &serial)
{
    emu::FamilyDeviceOptions options = familyDevice(serial);
    options.hid.product = product;
    return options;
}

void setRepeat(Boot &boot, bool on)
{
    auto *button = WindowOperator(&boot).need<QPushButton>(QStringLiteral("pushButton_repeat"));
    QVERIFY(button->isVisibleTo(&boot));
    if (button->isChecked() != on)
        button->click();
    QCOMPARE(button->isChecked(), on);
}

void scanByName(Boot &boot)
{
    QVERIFY(QMetaObject::invokeMethod(&boot, "on_pushButton_scan_clicked"));
}

// The counter of empty scans lives as long as the process: a scan in repeat mode that finds
// a device sets it to 0. Leaves the bus empty and the status bar clear.
void startCountingFromZero(Boot &boot, EmulatedLine &usb)
{
    const auto device = usb.plug(deviceNamed(QStringLiteral("Line Device"), QStringLiteral("Z")));
    QVERIFY(device);
    scanByName(boot);
    QCOMPARE(WindowOperator(&boot).status(), kFound);
    usb.bus().unplug(device.get());
    boot.statusBar()->clearMessage();
}

} // namespace

class TestRescanLoop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstRowDecidesWhatFollows_data();
    void firstRowDecidesWhatFollows();
    void givesUpOnEveryTwentySecondEmptyScan();
    void repeatOffLeavesTheCounterAlone();
    void startsOnlyConfiguredVendors_data();
    void startsOnlyConfiguredVendors();

private:
    std::unique_ptr<ScopedWorkingDir> dir;
};

void TestRescanLoop::init()
{
    // the directory of the last row first goes back to where it came from, so that the new
    // one is where this row's settings are written
    dir.reset();
    dir = std::make_unique<ScopedWorkingDir>();
    writeConfigBool(kKeyRepeat, true); // shows the Repeat button
    writeConfigString(kKeyCustomVid, QStringLiteral("0x0bad")); // each device listed once
}

void TestRescanLoop::firstRowDecidesWhatFollows_data()
{
    QTest::addColumn<QString>("product"); // empty: nothing plugged
    QTest::addColumn<bool>("startsAttempt");

    QTest::newRow("a device") << "Line Device" << true;
    QTest::newRow("a two-character product") << "LD" << true;
    QTest::newRow("a one-character product counts as empty") << "X" << false;
    QTest::newRow("no device") << QString() << false;
}

void TestRescanLoop::firstRowDecidesWhatFollows()
{
    QFETCH(QString, product);
    QFETCH(bool, startsAttempt);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    if (!product.isEmpty())
        QVERIFY(usb.plug(deviceNamed(product, QStringLiteral("A"))));

    Boot boot;
    setRepeat(boot, true);
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));

    if (startsAttempt) {
        QCOMPARE(WindowOperator(&boot).status(), kFound);
        // the attempt start runs a second later; with no image loaded it stops at once
        QTRY_COMPARE_WITH_TIMEOUT(WindowOperator(&boot).status(), QStringLiteral("bin is empty"), 5000);
        QCOMPARE(WindowOperator(&boot).background(), QColor(Qt::white));
    } else {
        QCOMPARE(WindowOperator(&boot).status(), QString());
        // the next scan, a second later, finds what has been plugged meanwhile
        QVERIFY(usb.plug(deviceNamed(QStringLiteral("Probe"), QStringLiteral("P"))));
        QTRY_VERIFY_WITH_TIMEOUT(WindowOperator(&boot).rows().contains(QStringLiteral("Probe")), 5000);
    }
}

void TestRescanLoop::givesUpOnEveryTwentySecondEmptyScan()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    Boot boot;
    setRepeat(boot, true);
    startCountingFromZero(boot, usb);

    // the 22nd empty scan gives up, then every 21st after it; the scans go on regardless
    for (int scan = 1; scan <= 43; ++scan) {
        scanByName(boot);
        const bool givesUp = scan == 22 || scan == 43;
        QVERIFY2(WindowOperator(&boot).status() == (givesUp ? kGiveUp : QString()), qPrintable(QString::number(scan)));
        QCOMPARE(WindowOperator(&boot).background(), QColor(givesUp ? Qt::red : Qt::white));
        boot.statusBar()->clearMessage();
        boot.setBackgroundColor(Qt::white);
    }
}

void TestRescanLoop::repeatOffLeavesTheCounterAlone()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    Boot boot;
    setRepeat(boot, true);
    startCountingFromZero(boot, usb);
    for (int scan = 1; scan <= 20; ++scan)
        scanByName(boot);
    QCOMPARE(WindowOperator(&boot).status(), QString());

    // with repeat off a scan only fills the list, even with a device to start on
    setRepeat(boot, false);
    const auto device = usb.plug(deviceNamed(QStringLiteral("Line Device"), QStringLiteral("A")));
    QVERIFY(device);
    for (int scan = 1; scan <= 3; ++scan)
        scanByName(boot);
    QCOMPARE(WindowOperator(&boot).rows(), QStringList{QStringLiteral("Line Device")});
    QCOMPARE(WindowOperator(&boot).status(), QString());
    usb.bus().unplug(device.get());

    // the count went on from 20: the 21st empty scan stays quiet, the 22nd gives up
    setRepeat(boot, true);
    scanByName(boot);
    QCOMPARE(WindowOperator(&boot).status(), QString());
    scanByName(boot);
    QCOMPARE(WindowOperator(&boot).status(), kGiveUp);
}

void TestRescanLoop::startsOnlyConfiguredVendors_data()
{
    QTest::addColumn<QString>("homeVid");
    QTest::addColumn<QString>("customVid");
    QTest::addColumn<bool>("portInBootMode"); // a family device already in boot mode as well
    QTest::addColumn<QStringList>("hidRows");

    const QStringList mouse{QStringLiteral("Optical Mouse")};
    QTest::newRow("another vendor's device, custom vendor 0") << "0x7a3c" << "0" << false << mouse;
    QTest::newRow("another vendor's device before a port in boot mode") << "0x7a3c" << "0" << true << mouse;
    QTest::newRow("custom vendor text that does not parse") << "0x7a3c" << "zz" << false << QStringList();
    QTest::newRow("home vendor of more than 16 bits") << "0x10000" << "0x0bad" << false << QStringList();
}

// A custom vendor ID of 0 lists every HID device, as it always did; the loop once started
// the first of them on its own and sent the switch report to a device of another vendor.
void TestRescanLoop::startsOnlyConfiguredVendors()
{
    QFETCH(QString, homeVid);
    QFETCH(QString, customVid);
    QFETCH(bool, portInBootMode);
    QFETCH(QStringList, hidRows);

    writeVendorSettings(homeVid, customVid);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions mouse = familyDevice(QStringLiteral("M"));
    mouse.hid.vendorId = 0x046d;
    mouse.hid.productId = 0xc077;
    mouse.hid.product = QStringLiteral("Optical Mouse");
    mouse.firmware.ignoreSwitchReport = true;
    const auto other = usb.plug(mouse);
    QVERIFY(other);
    QStringList rows = hidRows;
    if (portInBootMode) {
        emu::FamilyDeviceOptions inBoot = familyDevice(QStringLiteral("B"));
        inBoot.initialMode = emu::Mode::BootLoader;
        const auto device = usb.plug(inBoot);
        QVERIFY(device);
        rows << usb.portName(*device);
    }

    Boot boot;
    // an image is loaded, so that a start would go as far as the switch report
    QFile image(QStringLiteral("image.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QByteArray bytes(64, '\0');
    bytes[28] = 64;
    image.write(bytes);
    image.close();
    answerFileDialog(&boot, QFileInfo(image).absoluteFilePath());
    WindowOperator(&boot).press(QStringLiteral("pushButton_File"));
    QCOMPARE(WindowOperator(&boot).status(), QStringLiteral("open file sucess"));
    boot.statusBar()->clearMessage();
    setRepeat(boot, true);
    WindowOperator(&boot).press(QStringLiteral("pushButton_scan"));
    QCOMPARE(WindowOperator(&boot).rows(), rows);

    if (portInBootMode) {
        QCOMPARE(WindowOperator(&boot).deviceList()->currentText(), rows.last());
        QCOMPARE(WindowOperator(&boot).status(), kFound);
        QTRY_COMPARE_WITH_TIMEOUT(WindowOperator(&boot).status(), QStringLiteral("start upgrade"), 5000);
    } else {
        // nothing found: the loop scans again instead of starting anything
        QCOMPARE(WindowOperator(&boot).status(), QString());
        QTest::qWait(1500);
        QCOMPARE(WindowOperator(&boot).status(), QString());
    }
    QCOMPARE(other->hidReports(), QList<QByteArray>());
}

QTEST_MAIN(TestRescanLoop)
#include "test_rescan_loop.moc"
