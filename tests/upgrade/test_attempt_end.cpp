#include "attempt_driver.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrade_attempt.h"

#include <QSerialPort>
#include <QtTest>

// How an attempt ends: its verdict ends it for good, whatever the device sends afterwards;
// and a reply that came just before the device left the bus is still examined.

Q_DECLARE_METATYPE(emu::BootLoaderFaults)

namespace {

using Kind = emu::BootMessage::Kind;

emu::BootLoaderFaults lateAt(Kind kind, int block = 0)
{
    emu::BootLoaderFaults faults;
    faults.lateReply = emu::LateReply{emu::FaultPoint{kind, block}, 1100};
    return faults;
}

} // namespace

class TestAttemptEnd : public QObject
{
    Q_OBJECT

private slots:
    void replyAfterTheVerdictChangesNothing_data();
    void replyAfterTheVerdictChangesNothing();
    void replyBeforeTheDeviceLeavesIsExamined_data();
    void replyBeforeTheDeviceLeavesIsExamined();
    void portReportingReadErrorIsClosedOnce();
    void nothingOfAnEndedAttemptReachesTheNext();
};

void TestAttemptEnd::replyAfterTheVerdictChangesNothing_data()
{
    QTest::addColumn<emu::BootLoaderFaults>("faults");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastReceived");

    QTest::newRow("block 2 answered after 1.1 s") << lateAt(Kind::DataFrame, 2) << false
        << "upgrade fail 8" << "frame 0x000800+1024";
    emu::BootLoaderFaults thenSilent = lateAt(Kind::DataFrame, 2);
    thenSilent.silentFrom = emu::FaultPoint{Kind::DataFrame, 3};
    QTest::newRow("block 2 answered late, then silence") << thenSilent << false
        << "upgrade fail 8" << "frame 0x000800+1024";
    QTest::newRow("reset acknowledged after 1.1 s") << lateAt(Kind::Reset) << false
        << "upgrade fail 12" << "ZRST";
    QTest::newRow("block 2 answered late in repeat mode") << lateAt(Kind::DataFrame, 2) << true
        << "upgrade fail 8" << "frame 0x000800+1024";
}

// the late reply once carried the failed attempt on: a second log and failure, or a success
// for the same device, and in repeat mode the next attempt
void TestAttemptEnd::replyAfterTheVerdictChangesNothing()
{
    QFETCH(emu::BootLoaderFaults, faults);
    QFETCH(bool, repeat);
    QFETCH(QString, message);
    QFETCH(QString, lastReceived);

    ScopedWorkingDir dir;
    writeConfigBool(kKeyRepeat, repeat);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults = faults;
    const auto device = usb.plug(options);
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    const QString path = writeImage(QStringLiteral("image.bin"),
                                    makeImage(5000, false, emu::kDefaultChipModel));
    if (repeat) {
        op.chooseImage(path, false);
        op.toggleRepeat();
        op.scan();
    } else {
        op.startAttempt(path);
    }
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 20000);
    QCOMPARE(op.status(), message);
    const QStringList received = device->bootMessages();
    QCOMPARE(received.last(), lastReceived);

    // the late reply arrives and is dropped
    QTest::qWait(2500);
    QCOMPARE(op.failures(), 1);
    QCOMPARE(op.successes(), 0);
    QCOMPARE(op.status(), message);
    QCOMPARE(op.background(), QColor(Qt::red));
    QCOMPARE(device->bootMessages(), received);
    QCOMPARE(device->hidReports().size(), 1);
    const QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    QVERIFY(logs.first().endsWith(QLatin1Char('\n') + message));
}

void TestAttemptEnd::replyBeforeTheDeviceLeavesIsExamined_data()
{
    QTest::addColumn<int>("leaveAfterMs"); // from the reset acknowledgement to the restart

    QTest::newRow("restarts at once") << 0;
    QTest::newRow("restarts after 5 ms") << 5;
    QTest::newRow("restarts after 200 ms") << 200;
}

// the reset acknowledgement of a device that restarts within the 10 ms before its
// examination once gave "upgrade fail 12" for a device that was upgraded
void TestAttemptEnd::replyBeforeTheDeviceLeavesIsExamined()
{
    QFETCH(int, leaveAfterMs);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.resetDelayMs = leaveAfterMs;
    const auto device = usb.plug(options);
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    const QByteArray image = makeImage(5000, false, emu::kDefaultChipModel);
    op.startAttempt(writeImage(QStringLiteral("image.bin"), image));
    QTRY_COMPARE_WITH_TIMEOUT(op.successes() + op.failures(), 1, 20000);

    QCOMPARE(op.status(), QStringLiteral("UPGRADE FIRMWARE SUCESS "));
    QCOMPARE(op.successes(), 1);
    QCOMPARE(device->flash(), flashWith(image));
    QCOMPARE(device->bootMessages().last(), QStringLiteral("ZRST"));
    QVERIFY(failureLogs().isEmpty());
    QVERIFY(!boot.findChild<QSerialPort *>()->isOpen());
}

// some drivers report a port whose device left with ReadError, again and again while it is
// open: it is let go at the first report, and the attempt fails in its step as after an unplug
void TestAttemptEnd::portReportingReadErrorIsClosedOnce()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults.silentFrom = emu::FaultPoint{Kind::ChipModel, 0};
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QTRY_COMPARE_WITH_TIMEOUT(op.stepLabel(), QString::fromUtf8("获取芯片型号"), 10000);
    auto *port = boot.findChild<QSerialPort *>();
    QVERIFY(port->isOpen());

    emit port->errorOccurred(QSerialPort::ReadError);
    QVERIFY(!port->isOpen());
    emit port->errorOccurred(QSerialPort::ReadError); // a late repeat finds nothing to do
    QVERIFY(!port->isOpen());

    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 5000);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));
    QCOMPARE(failureLogs().size(), 1);
}

// Bytes that came after a failure verdict once stayed in the receive buffer, and a stale 0x78
// among them passed the next attempt's handshake with a device that never answered it.
void TestAttemptEnd::nothingOfAnEndedAttemptReachesTheNext()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions slow = familyDevice(QStringLiteral("1"));
    // the chip-model reply, which ends in 0x78, comes after the step's time-out
    slow.bootLoader.faults = lateAt(Kind::ChipModel);
    const auto first = usb.plug(slow);
    QVERIFY(first);

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 20000);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));
    QTest::qWait(300); // the late reply arrives
    usb.bus().unplug(first.get());

    // a device in boot mode that never acknowledges a handshake
    emu::FamilyDeviceOptions mute = familyDevice(QStringLiteral("2"));
    mute.initialMode = emu::Mode::BootLoader;
    mute.bootLoader.faults.silentFrom = emu::FaultPoint{Kind::Handshake};
    const auto second = usb.plug(mute);
    QVERIFY(second);
    op.scan();
    QCOMPARE(op.rows(), QStringList{usb.portName(*second)});
    op.upgrade();
    QTRY_COMPARE_WITH_TIMEOUT(op.status(), QStringLiteral("find serial"), 5000);
    QTest::qWait(300);
    QCOMPARE(boot.findChild<UpgradeAttempt *>()->step(), int(StepHandshake));
    QVERIFY(!second->bootMessages().isEmpty());
    for (const QString &message : second->bootMessages())
        QCOMPARE(message, QStringLiteral("handshake"));
}

QTEST_MAIN(TestAttemptEnd)
#include "test_attempt_end.moc"
