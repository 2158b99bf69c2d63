/*
 * Drives the upgrade window against an emulated USB device that goes silent, refuses data, answers
 * wrongly or leaves the bus, and checks what the operator sees and what is logged. The tests share
 * one order of setup: a working directory, an emulated bus, a device plugged with its faults
 * already set, then the window and an Operator acting on it. Long time-outs are passed by calling
 * the attempt's tick directly; the step failures and the unplug run on real timers.
 */
#include "attempt_driver.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/upgrade_attempt.h"

#include <QApplication>
#include <QSerialPort>
#include <QtTest>

// Attempts that fail: each shows its message, counts a failure, turns the window red and
// leaves a log of the exchange that ends with the message.

Q_DECLARE_METATYPE(emu::BootLoaderFaults)

namespace {

// The newline belongs to the constant, so repeating it gives one log line per command sent.
const QString kHandshakeLine = QStringLiteral("OUT:  1e 4e 51 4d\n");

// The block number matters for data frames and counts from 0: block 1 is the one at offset 0x400.
emu::BootLoaderFaults silentFrom(emu::BootMessage::Kind kind, int block = 0)
{
    emu::BootLoaderFaults faults;
    faults.silentFrom = emu::FaultPoint{kind, block};
    return faults;
}

// the supervision timer's tick of the window's attempt
void invokeTimeUp(Boot &boot, int times)
{
    auto *attempt = boot.findChild<UpgradeAttempt *>();
    QVERIFY(attempt);
    // The attempt lives in the window's thread, so each call runs at once and its effect can be
    // compared right after. The slot is found by name, so renaming it breaks this at run time, not
    // when compiling.
    for (int i = 0; i < times; ++i)
        QVERIFY(QMetaObject::invokeMethod(attempt, "TimeUp"));
}

} // namespace

class TestAttemptFailures : public QObject
{
    Q_OBJECT

private slots:
    void noPortAfter50Seconds_data();
    void noPortAfter50Seconds();
    void noHandshakeAcknowledgementAfter1001Commands();
    void failsInItsStep_data();
    void failsInItsStep();
    void unplugMidTransfer();
};

// 501 ticks of 100 ms, or with the fast line timing 2501 ticks of 20 ms
void TestAttemptFailures::noPortAfter50Seconds_data()
{
    QTest::addColumn<bool>("fastLine");
    QTest::addColumn<int>("ticks"); // the last one fails

    // 500 ticks of 100 ms make up the 50 s, and the 501st goes past them; at 20 ms these are 2500
    // and 2501.
    QTest::newRow("standard timing: 501 ticks") << false << 501;
    QTest::newRow("fast line timing: 2501 ticks") << true << 2501;
}

void TestAttemptFailures::noPortAfter50Seconds()
{
    QFETCH(bool, fastLine);
    QFETCH(int, ticks);
    ScopedWorkingDir dir;
    writeConfigBool(kKeyFastLine, fastLine);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    // The device is on the bus but ignores the request to switch, so the attempt starts and no
    // port turns up.
    options.firmware.ignoreSwitchReport = true;
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QCOMPARE(op.status(), QStringLiteral("start upgrade"));

    // the ticks of 50 s, without waiting for them
    invokeTimeUp(boot, ticks - 1);
    // One tick short of the limit nothing has failed yet, which pins the verdict to the very next
    // tick. Waiting in between would let the real timer add ticks and upset the count.
    QCOMPARE(op.status(), QStringLiteral("start upgrade"));
    QCOMPARE(op.failures(), 0);
    invokeTimeUp(boot, 1);
    QCOMPARE(op.status(), QStringLiteral("serial not found "));
    QCOMPARE(op.failures(), 1);
    QCOMPARE(op.background(), QColor(Qt::red));
    // No port was opened, so the log holds the message alone, trailing space included.
    QCOMPARE(failureLogs(), QStringList{QStringLiteral("serial not found ")});

    // the timer stopped: no tick after the verdict fails the attempt once more
    QTest::qWait(400);
    QCOMPARE(op.failures(), 1);
}

void TestAttemptFailures::noHandshakeAcknowledgementAfter1001Commands()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults = silentFrom(emu::BootMessage::Kind::Handshake);
    const auto device = usb.plug(options);
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    // Ticks given before the port is found would count towards the port search instead of the
    // handshake.
    QTRY_COMPARE_WITH_TIMEOUT(op.status(), QStringLiteral("find serial"), 10000);

    // the ticks of 10 s, without waiting for them
    for (int tick = 0; tick < 1100 && op.failures() == 0; ++tick)
        invokeTimeUp(boot, 1);
    // The loop stops at the first failure, and its bound of 1100 turns a missing verdict into a
    // failed comparison here instead of an endless loop.
    QCOMPARE(op.status(), QStringLiteral(" ShakeHand out tSTEP_Idelime"));
    QCOMPARE(op.failures(), 1);
    QCOMPARE(op.background(), QColor(Qt::red));
    QCOMPARE(failureLogs(), QStringList{kHandshakeLine.repeated(1001) + op.status()});
}

void TestAttemptFailures::failsInItsStep_data()
{
    using Kind = emu::BootMessage::Kind;
    QTest::addColumn<bool>("bootImage");
    QTest::addColumn<emu::BootLoaderFaults>("faults");
    QTest::addColumn<QByteArray>("chipModel");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("lastReceived"); // the last message the device got

    const QByteArray model = emu::kDefaultChipModel;
    const auto text = [](const char *utf8) { return QString::fromUtf8(utf8); };

    QTest::newRow("silent at the boot version") << true << silentFrom(Kind::BootVersion) << model
        << "upgrade fail 2" << text("获取boot 版本号") << "VER";
    QTest::newRow("silent at the key state") << true << silentFrom(Kind::KeyState) << model
        << "upgrade fail 3" << text("获取key状态") << "KEY";
    QTest::newRow("silent at the chip model") << false << silentFrom(Kind::ChipModel) << model
        << "upgrade fail 4" << text("获取芯片型号") << "CHP";
    QTest::newRow("silent at set parameters") << false << silentFrom(Kind::SetParams) << model
        << "upgrade fail 5" << text("设置参数") << "set params";
    QTest::newRow("silent at the clock switch") << false << silentFrom(Kind::SwitchClock) << model
        << "upgrade fail 6" << text("切换时钟") << "<PWO";
    QTest::newRow("silent at start boot") << false << silentFrom(Kind::StartBoot) << model
        << "upgrade fail 7" << text("开始boot") << "KSTA";
    QTest::newRow("silent at block 1") << false << silentFrom(Kind::DataFrame, 1) << model
        << "upgrade fail 8" << text("开始boot") << "frame 0x000400+1024";
    // Data and end frames keep the label set at start boot, so only the number in the message
    // tells steps 7, 8 and 9 apart.
    QTest::newRow("silent at the end frame") << false << silentFrom(Kind::EndFrame) << model
        << "upgrade fail 9" << text("开始boot") << "end 0x000000";
    QTest::newRow("silent at stop") << false << silentFrom(Kind::StopBoot) << model
        << "upgrade fail 10" << text("停止boot") << "STP";
    QTest::newRow("silent at the image info") << true << silentFrom(Kind::ImageInfo) << model
        << "upgrade fail 11" << text("获取INF") << "INF";
    QTest::newRow("silent at reset") << false << silentFrom(Kind::Reset) << model
        << "upgrade fail 12" << text("RESET") << "ZRST";

    // Nothing is silent here: the device's model differs from the image's, and the label names the
    // image's first, then the device's.
    QTest::newRow("another chip model") << false << emu::BootLoaderFaults{} << QByteArray("LD-B2")
        << "upgrade fail 4" << text("bin文件与芯片型号对应关系错误:  LD-A1   LD-B2") << "CHP";

    emu::BootLoaderFaults refused;
    refused.errorForBlock = 2;
    // Block 2 starts at 2 * 1024 = 0x800 and carries the remaining 952 bytes of a 3000-byte image.
    QTest::newRow("block 2 refused, ordinary image") << false << refused << model
        << "upgrade fail 8" << text("烧录错误,请联系技术人员") << "frame 0x000800+952";
    // With a boot image the same block lies 0x8000 higher, at 0x8800; the message stays the same
    // and only the label differs.
    QTest::newRow("block 2 refused, boot image") << true << refused << model
        << "upgrade fail 8" << text("芯片可能不存在boot") << "frame 0x008800+952";

    emu::BootLoaderFaults wrongCrc;
    wrongCrc.wrongImageInfoCrc = true;
    // A reply with a bad CRC must end exactly like no reply at all, as in the silent row above.
    QTest::newRow("image info with a wrong CRC") << true << wrongCrc << model
        << "upgrade fail 11" << text("获取INF") << "INF";
}

void TestAttemptFailures::failsInItsStep()
{
    QFETCH(bool, bootImage);
    QFETCH(emu::BootLoaderFaults, faults);
    QFETCH(QByteArray, chipModel);
    QFETCH(QString, message);
    QFETCH(QString, label);
    QFETCH(QString, lastReceived);

    ScopedWorkingDir dir; // a new settings file: IsInfAck is true
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults = faults;
    options.bootLoader.chipModel = chipModel;
    const auto device = usb.plug(options);
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage(bootImage));
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 20000);

    QCOMPARE(op.status(), message);
    QCOMPARE(op.stepLabel(), label);
    QCOMPARE(op.background(), QColor(Qt::red));
    QCOMPARE(op.successes(), 0);
    // Being the last message, it also shows that the attempt sent nothing further after the
    // failing step.
    QCOMPARE(device->bootMessages().last(), lastReceived);
    const QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    QVERIFY2(logs.first().startsWith(kHandshakeLine), qPrintable(logs.first().left(200)));
    QVERIFY2(logs.first().endsWith(QLatin1Char('\n') + message), qPrintable(logs.first().right(200)));
}

// the device leaves the bus after block 1: the transfer fails in its step without a crash or
// a dialog, and the next device is flashed as if nothing had happened
void TestAttemptFailures::unplugMidTransfer()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults.unplugAfterBlock = 1;
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    // 5000 bytes make five blocks, 0 to 4, so blocks 2 to 4 are still to be sent when the device
    // leaves.
    const QByteArray image = makeImage(5000, false, emu::kDefaultChipModel);
    op.startAttempt(writeImage(QStringLiteral("image.bin"), image));
    QTRY_VERIFY_WITH_TIMEOUT(boot.findChild<QSerialPort *>()->isOpen(), 10000);
    // The spy can record the error argument only if its type is registered before the spy is made.
    qRegisterMetaType<QSerialPort::SerialPortError>();
    QSignalSpy portErrors(boot.findChild<QSerialPort *>(), &QSerialPort::errorOccurred);
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 20000);

    QCOMPARE(op.status(), QStringLiteral("upgrade fail 8"));
    QCOMPARE(op.background(), QColor(Qt::red));
    QCOMPARE(failureLogs().size(), 1);
    QVERIFY(failureLogs().first().endsWith(QStringLiteral("\nupgrade fail 8")));
    QVERIFY(!QApplication::activeModalWidget());
    QTest::qWait(300);
    // the dead port is let go at once instead of raising its error again and again
    QVERIFY(!boot.findChild<QSerialPort *>()->isOpen());
    // A few errors may accompany the unplug; one raised over and over would pass 3 well within the
    // 300 ms.
    QVERIFY2(portErrors.count() <= 3, qPrintable(QString::number(portErrors.count())));

    const auto next = usb.plug(familyDevice(QStringLiteral("2")));
    QVERIFY(next);
    op.scan();
    QCOMPARE(op.rows().value(0), QStringLiteral("Line Device"));
    // The image is not chosen again: the window still holds the one from the failed attempt.
    op.upgrade();
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 20000);
    QCOMPARE(next->flash(), flashWith(image));
    // The later success leaves the failure count as it was.
    QCOMPARE(op.failures(), 1);
}

QTEST_MAIN(TestAttemptFailures)
#include "test_attempt_failures.moc"
