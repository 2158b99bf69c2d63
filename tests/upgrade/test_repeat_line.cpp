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
};

namespace {

void addTimingRows()
{
    QTest::addColumn<bool>("fastLine");
    QTest::newRow("specified timing") << false;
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

QTEST_MAIN(TestRepeatLine)
#include "test_repeat_line.moc"
