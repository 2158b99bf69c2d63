#include "attempt_driver.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QtTest>

// Repeat mode on a production line: after each success the tool scans, finds the next device
// and starts it by itself; a failure ends the loop.

namespace {

constexpr int kLineTimeoutMs = 90000;

emu::FamilyDeviceOptions lineDevice(int number, const QByteArray &chipModel = emu::kDefaultChipModel)
{
    emu::FamilyDeviceOptions options = familyDevice(QString::number(number));
    options.bootLoader.chipModel = chipModel;
    return options;
}

} // namespace

class TestRepeatLine : public QObject
{
    Q_OBJECT

private slots:
    void flashesDeviceAfterDevice_data();
    void flashesDeviceAfterDevice();
    void failureEndsTheLoop_data();
    void failureEndsTheLoop();
    void flashedUnitThatStaysIsLeftAlone_data();
    void flashedUnitThatStaysIsLeftAlone();
    void unitSwappedSoonAfterAPassIsFlashed_data();
    void unitSwappedSoonAfterAPassIsFlashed();
};

namespace {

void addTimingRows()
{
    QTest::addColumn<bool>("fastLine");
    QTest::newRow("standard timing") << false;
    QTest::newRow("fast line timing") << true;
}

} // namespace

void TestRepeatLine::flashesDeviceAfterDevice_data()
{
    addTimingRows();
}

void TestRepeatLine::failureEndsTheLoop_data()
{
    addTimingRows();
}

void TestRepeatLine::flashesDeviceAfterDevice()
{
    QFETCH(bool, fastLine);
    ScopedWorkingDir dir;
    writeConfigBool(kKeyRepeat, true);
    writeConfigBool(kKeyFastLine, fastLine);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto devices = usb.startLine({lineDevice(1), lineDevice(2), lineDevice(3)});

    Boot boot;
    Operator op(boot);
    const QByteArray image = makeImage(4000, true, emu::kDefaultChipModel);
    op.chooseImage(writeImage(QStringLiteral("image.bin"), image), false);
    op.toggleRepeat();
    op.scan(); // the one click: every attempt after it starts by itself

    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 3, kLineTimeoutMs);
    QCOMPARE(op.failures(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(usb.line().flashedCount(), 3, 10000);
    for (const auto &device : devices) {
        QCOMPARE(device->flash(), flashWith(image));
        QCOMPARE(device->hidReports().size(), 1);
    }
}

void TestRepeatLine::failureEndsTheLoop()
{
    QFETCH(bool, fastLine);
    ScopedWorkingDir dir;
    writeConfigBool(kKeyRepeat, true);
    writeConfigBool(kKeyFastLine, fastLine);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto devices = usb.startLine({lineDevice(1), lineDevice(2, "LD-B2"), lineDevice(3)});

    Boot boot;
    Operator op(boot);
    op.chooseImage(writeImage(QStringLiteral("image.bin"), makeImage(4000, false, emu::kDefaultChipModel)), false);
    op.toggleRepeat();
    op.scan();

    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, kLineTimeoutMs);
    QCOMPARE(op.successes(), 1);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));

    // the operator takes the failed device off; the next one is plugged, and nothing starts it
    usb.line().takeOffCurrent();
    QTRY_COMPARE_WITH_TIMEOUT(usb.line().currentIndex(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(usb.pluggedMode(*devices.at(2)) == emu::Mode::Firmware, 10000);
    QTest::qWait(4000);
    QVERIFY(devices.at(2)->hidReports().isEmpty());
    QCOMPARE(op.successes(), 1);
    QCOMPARE(op.failures(), 1);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));
    QCOMPARE(op.background(), QColor(Qt::red));
}

void TestRepeatLine::flashedUnitThatStaysIsLeftAlone_data()
{
    QTest::addColumn<bool>("fastLine");
    QTest::addColumn<int>("resetDelayMs"); // from the reset acknowledgement to the restart
    QTest::addColumn<bool>("serials");     // false: the units report no serial number

    for (const bool fast : {false, true}) {
        const QString timing = fast ? QStringLiteral("fast line timing") : QStringLiteral("standard timing");
        QTest::newRow(qPrintable(timing + ", restarts at once")) << fast << 0 << true;
        QTest::newRow(qPrintable(timing + ", restarts after 200 ms")) << fast << 200 << true;
        // its boot-mode port lingers after the reset
        QTest::newRow(qPrintable(timing + ", boot port lingers 1.3 s")) << fast << 1300 << true;
        QTest::newRow(qPrintable(timing + ", boot port lingers 2.4 s")) << fast << 2400 << true;
        // told apart by the USB port they sit on
        QTest::newRow(qPrintable(timing + ", no serial numbers")) << fast << 200 << false;
        QTest::newRow(qPrintable(timing + ", no serial numbers, boot port lingers 1.3 s")) << fast << 1300 << false;
    }
}

// A flashed unit that stays on the line and restarts into its firmware was started again by
// the loop: flashed twice and counted twice, or, when its boot-mode port lingered, failed with
// a handshake time-out or "serial not found ". It is left alone until it leaves; the next unit
// that arrives is started as usual.
void TestRepeatLine::flashedUnitThatStaysIsLeftAlone()
{
    QFETCH(bool, fastLine);
    QFETCH(int, resetDelayMs);
    QFETCH(bool, serials);
    ScopedWorkingDir dir;
    writeConfigBool(kKeyRepeat, true);
    writeConfigBool(kKeyFastLine, fastLine);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = [serials](int number) {
        emu::FamilyDeviceOptions options = lineDevice(number);
        if (!serials) {
            options.hid.serial.clear();
            options.cdc.serial.clear();
        }
        return options;
    };
    emu::FamilyDeviceOptions first = device(1);
    first.bootLoader.resetDelayMs = resetDelayMs;
    const auto unit = usb.plug(first);
    QVERIFY(unit);

    Boot boot;
    Operator op(boot);
    op.chooseImage(writeImage(QStringLiteral("image.bin"), makeImage(4000, false, emu::kDefaultChipModel)), false);
    op.toggleRepeat();
    op.scan();

    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, kLineTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*unit), emu::Mode::Firmware, 10000);
    // several rounds of the loop's scans while the unit sits there in its new firmware
    QTest::qWait(4000);
    QCOMPARE(op.successes(), 1);
    QCOMPARE(op.failures(), 0);
    QCOMPARE(unit->hidReports().size(), 1);
    QCOMPARE(unit->bootMessages().count(QStringLiteral("ZRST")), 1);
    QCOMPARE(failureLogs().size(), 0);

    // another unit arrives beside it and is flashed
    const auto next = usb.plug(device(2));
    QVERIFY(next);
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 2, kLineTimeoutMs);
    QCOMPARE(next->hidReports().size(), 1);
    QCOMPARE(unit->hidReports().size(), 1);
    QCOMPARE(op.failures(), 0);
}

void TestRepeatLine::unitSwappedSoonAfterAPassIsFlashed_data()
{
    QTest::addColumn<bool>("serials"); // false: the units report no serial number
    QTest::addColumn<int>("swapMs");
    for (const bool serials : {true, false}) {
        for (const int ms : {300, 600, 1000})
            QTest::addRow("%s, the next one on after %d ms", serials ? "a shared serial" : "no serial", ms)
                << serials << ms;
    }
}

// the operator takes the passed unit off and puts the next one in its place at once: units that
// share a serial number, or have none, are still two units, and the loop starts the second
void TestRepeatLine::unitSwappedSoonAfterAPassIsFlashed()
{
    QFETCH(bool, serials);
    QFETCH(int, swapMs);
    ScopedWorkingDir dir;
    writeConfigBool(kKeyRepeat, true);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = [serials] {
        emu::FamilyDeviceOptions options = lineDevice(1);
        if (!serials) {
            options.hid.serial.clear();
            options.cdc.serial.clear();
        }
        return options;
    };
    const int hub = usb.bus().addHub(2);
    const auto first = usb.plug(device(), hub, 1);
    QVERIFY(first);

    Boot boot;
    Operator op(boot);
    const QByteArray image = makeImage(4000, false, emu::kDefaultChipModel);
    op.chooseImage(writeImage(QStringLiteral("image.bin"), image), false);
    op.toggleRepeat();
    op.scan();
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, kLineTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*first), emu::Mode::Firmware, 10000);
    // the loop has looked at it back in its firmware
    QTest::qWait(1500);

    usb.bus().unplug(first.get());
    QTest::qWait(swapMs);
    const auto second = usb.plug(device(), hub, 1);
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 2, kLineTimeoutMs);
    QCOMPARE(op.failures(), 0);
    QCOMPARE(second->flash(), flashWith(image));
    QCOMPARE(second->hidReports().size(), 1);
    QCOMPARE(first->hidReports().size(), 1);
}

QTEST_MAIN(TestRepeatLine)
#include "test_repeat_line.moc"
