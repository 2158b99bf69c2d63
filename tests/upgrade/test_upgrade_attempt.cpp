/*
 * Runs upgrade attempts against an emulated device and checks the finished signal, the log, the
 * record and, after a success, the device's flash. The tests set up a working directory and the
 * emulated bus, plug in a device, and only then make and start the attempt. The boot-loader
 * options decide where the attempt fails. Two further tests cover a reply that comes after the
 * verdict, and an attempt that is given up while it waits for one.
 */
#include "attempt_driver.h"
#include "files/image_rules.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrade_attempt.h"

#include <QSignalSpy>
#include <QtTest>

// The attempt object on its own, with no window: a device already in boot mode, one attempt,
// and what the attempt reports. The same device behaviours give the same verdict, failed step
// and log lines in both timings.

Q_DECLARE_METATYPE(emu::BootLoaderOptions)

namespace {

using Kind = emu::BootMessage::Kind;

// An upper limit for the slower timing too; the wait ends as soon as the signal has come.
constexpr int kVerdictTimeoutMs = 20000;

AttemptSetup setupFor(const QByteArray &image, bool fast, bool imageInfo)
{
    AttemptSetup setup;
    // Block count and boot flag are worked out from the image itself, so the three can't disagree.
    setup.image = AttemptImage{image, blockCount(image.size()), isBootImage(image)};
    setup.timing = lineTiming(fast);
    // Captured by value: the function is called long after this parameter is gone.
    setup.imageInfoWanted = [imageInfo] { return imageInfo; };
    setup.record.deviceRow = QStringLiteral("ttyACM");
    return setup;
}

emu::BootLoaderOptions loader(const std::function<void(emu::BootLoaderOptions &)> &change)
{
    // Starts from the defaults and lets the caller set just the fault it needs, so that a table
    // row can stay one expression.
    emu::BootLoaderOptions options;
    change(options);
    return options;
}

// a device of the family already in boot mode, with the given boot-loader behaviour
std::shared_ptr<emu::FamilyDevice> plugInBootMode(EmulatedLine &usb, const QString &serial,
                                                  const emu::BootLoaderOptions &options)
{
    emu::FamilyDeviceOptions device = familyDevice(serial);
    device.initialMode = emu::Mode::BootLoader;
    device.bootLoader = options;
    return usb.plug(device);
}

// the log's lines with each run of handshakes as one, which the timing decides
QStringList logLines(const QString &log)
{
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only a handshake right after another is dropped: three handshakes and an "IN:  78"
        // become two lines. Other repeated lines stay.
        if (line == QLatin1String("OUT:  1e 4e 51 4d") && !lines.isEmpty() && lines.last() == line)
            continue;
        lines << line;
    }
    return lines;
}

} // namespace

class TestUpgradeAttempt : public QObject
{
    Q_OBJECT

private slots:
    void verdictOfADevice_data();
    void verdictOfADevice();
    void endedAttemptTakesNoBytes();
    void abandonedAttemptLetsGoOfItsPort();
};

void TestUpgradeAttempt::verdictOfADevice_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addColumn<emu::BootLoaderOptions>("options");
    QTest::addColumn<bool>("bootImage");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("step");       // the failed step; 13 for a success
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastLine"); // of the log

    // Both timings get the same seven rows with the same expected values; the timing in the row's
    // name keeps the names distinct.
    for (const bool fast : {false, true}) {
        const char *timing = fast ? "fast" : "standard";
        const auto row = [timing](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QStringLiteral("%1 timing: %2").arg(timing, name)));
        };
        row("ordinary image") << fast << emu::BootLoaderOptions() << false << true << 13 << QString()
                              << "IN:  78";
        row("boot-region image with the image-info query")
            << fast << emu::BootLoaderOptions() << true << true << 13 << QString() << "IN:  78";
        // The last line shows the full reply: the four command bytes, "LD-B2" as 4c 44 2d 42 32,
        // three zeros to fill up eight bytes, and the ack. The step fails on the model, not on a
        // reply that stayed away.
        row("another chip model") << fast << loader([](auto &o) { o.chipModel = "LD-B2"; }) << false << false << 4
                                  << "upgrade fail 4" << "IN:  d2 43 48 50 4c 44 2d 42 32 00 00 00 78";
        // The log ends with the attempt's own command, as nothing came back after it.
        row("silent at set parameters")
            << fast << loader([](auto &o) { o.faults.silentFrom = emu::FaultPoint{Kind::SetParams}; }) << false
            << false << 5 << "upgrade fail 5" << "OUT:  2d 29 00 10 0e 15 00 60 00 bc";
        row("0x03 for block 1") << fast << loader([](auto &o) { o.faults.errorForBlock = 1; }) << false << false
                                << 8 << "upgrade fail 8" << "IN:  03";
        // A null last line leaves the end of the log unchecked, here and in the row on the wrong
        // CRC.
        row("unplugged after block 1") << fast << loader([](auto &o) { o.faults.unplugAfterBlock = 1; }) << false
                                       << false << 8 << "upgrade fail 8" << QString();
        row("image info with a wrong CRC") << fast << loader([](auto &o) { o.faults.wrongImageInfoCrc = true; })
                                           << true << false << 11 << "upgrade fail 11" << QString();
    }
}

void TestUpgradeAttempt::verdictOfADevice()
{
    QFETCH(bool, fast);
    QFETCH(emu::BootLoaderOptions, options);
    QFETCH(bool, bootImage);
    QFETCH(bool, success);
    QFETCH(int, step);
    QFETCH(QString, message);
    QFETCH(QString, lastLine);

    // Locals are destroyed in reverse order, so the attempt goes first, while the bus and the
    // directory it uses still exist.
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto plugged = plugInBootMode(usb, QStringLiteral("SN-7"), options);
    QVERIFY(plugged);

    // 2048 bytes make two blocks, so 3000 surely include the block 1 that two of the rows fail at.
    const QByteArray image = makeImage(3000, bootImage, emu::kDefaultChipModel);
    UpgradeAttempt attempt(setupFor(image, fast, true));
    // The spies have to be in place before start(), or the first status, "find serial", could be
    // missed.
    QSignalSpy finished(&attempt, &UpgradeAttempt::finished);
    QSignalSpy status(&attempt, &UpgradeAttempt::statusChanged);
    attempt.start();
    QVERIFY(attempt.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kVerdictTimeoutMs);

    const auto outcome = finished.first().first().value<AttemptOutcome>();
    QVERIFY(!attempt.isRunning());
    QCOMPARE(outcome.verdict == AttemptVerdict::Success, success);
    // A success ends at step 13 here, while the record below gives -1 as its failed step; a
    // failure has the same number in both.
    QCOMPARE(outcome.step, step);
    QCOMPARE(outcome.message, message);
    QCOMPARE(status.first().first().toString(), QStringLiteral("find serial"));
    const QStringList lines = logLines(outcome.log);
    QCOMPARE(lines.first(), QStringLiteral("OUT:  1e 4e 51 4d"));
    if (!lastLine.isNull())
        QCOMPARE(lines.last(), lastLine);
    // the record: what the attempt knows of the device and of the verdict
    QCOMPARE(outcome.record.portName, usb.portName(*plugged));
    QCOMPARE(outcome.record.deviceSerial, QStringLiteral("SN-7"));
    QCOMPARE(outcome.portSerial, QStringLiteral("SN-7"));
    QCOMPARE(outcome.record.result, success ? kResultSuccess : kResultFailure);
    QCOMPARE(outcome.record.failedStep, success ? -1 : step);
    QVERIFY(outcome.record.durationMs >= 0);
    // Only a success promises the whole image in the flash.
    if (success)
        QCOMPARE(plugged->flash(), flashWith(image));
}

// a reply that comes after the verdict is no reply to anything: no second verdict, no signal,
// the log as the verdict left it
void TestUpgradeAttempt::endedAttemptTakesNoBytes()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(plugInBootMode(usb, QStringLiteral("SN-8"), loader([](auto &o) {
        o.faults.lateReply = emu::LateReply{emu::FaultPoint{Kind::DataFrame, 1}, 1100};
    })));

    // The first false picks the standard timing, where a block has 1000 ms for its ack. The reply
    // to block 1 is held back for 1100 ms, so the verdict comes first.
    UpgradeAttempt attempt(setupFor(makeImage(5000, false, emu::kDefaultChipModel), false, true));
    QSignalSpy finished(&attempt, &UpgradeAttempt::finished);
    QSignalSpy progress(&attempt, &UpgradeAttempt::progressChanged);
    QSignalSpy labels(&attempt, &UpgradeAttempt::stepLabelChanged);
    attempt.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kVerdictTimeoutMs);
    QCOMPARE(finished.first().first().value<AttemptOutcome>().message, QStringLiteral("upgrade fail 8"));
    const QString log = attempt.log();
    // Signals sent up to the verdict are expected; the counts taken here serve to show that none
    // is added later.
    const int progressValues = progress.size();
    const int labelValues = labels.size();

    // the late acknowledgement of block 1 arrives 100 ms after the verdict
    QTest::qWait(600);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(attempt.log(), log);
    QCOMPARE(progress.size(), progressValues);
    QCOMPARE(labels.size(), labelValues);
    // The step stays at the block that failed, and the port is closed, so the late bytes have no
    // way into the attempt.
    QCOMPARE(attempt.step(), int(StepWriteBlock));
    QVERIFY(!attempt.findChild<QSerialPort *>()->isOpen());
}

void TestUpgradeAttempt::abandonedAttemptLetsGoOfItsPort()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(plugInBootMode(usb, QStringLiteral("SN-9"),
                           loader([](auto &o) { o.faults.silentFrom = emu::FaultPoint{Kind::ChipModel}; })));

    // The device falls silent at the chip model query, so the attempt stays in that step until its
    // time-out, long enough for the wait below to see it there.
    UpgradeAttempt attempt(setupFor(makeImage(3000, false, emu::kDefaultChipModel), true, true));
    QSignalSpy finished(&attempt, &UpgradeAttempt::finished);
    attempt.start();
    QTRY_COMPARE_WITH_TIMEOUT(attempt.step(), int(StepChipModel), kVerdictTimeoutMs);

    // abandon() hands its record back directly. It must not send finished as well: the count at
    // the end covers the whole life of the attempt, this call included.
    const AttemptRecord record = attempt.abandon(QStringLiteral("interrupted by a new UpGrade"));
    QVERIFY(!attempt.isRunning());
    QVERIFY(!attempt.findChild<QSerialPort *>()->isOpen());
    QCOMPARE(record.result, kResultFailure);
    QCOMPARE(record.failedStep, int(StepChipModel));
    QCOMPARE(record.statusMessage, QStringLiteral("interrupted by a new UpGrade"));
    // its time-out would have given a verdict after 1 s
    QTest::qWait(1300);
    QCOMPARE(finished.size(), 0);
}

QTEST_MAIN(TestUpgradeAttempt)
#include "test_upgrade_attempt.moc"
