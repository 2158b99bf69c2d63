#include "attempt_driver.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/protocol.h"

#include <QtTest>

// The fast line timing changes when things happen, never what is sent or decided: the same
// device behaviour, flashed once with each timing, gives the same bytes on the wire in the
// same order, the same flash, the same verdict and failed step, and the same failure log.

Q_DECLARE_METATYPE(emu::BootLoaderOptions)

namespace {

using Kind = emu::BootMessage::Kind;

// between the pieces of a reply and before late replies: far longer than the examination
// delay of the standard timing, so that both timings read the same pieces one by one
constexpr int kApartMs = 80;
constexpr int kVerdictTimeoutMs = 30000;

// a device of the family that keeps every byte the host wrote to its CDC port
class RecordingDevice : public emu::EmulatedDevice
{
public:
    explicit RecordingDevice(const emu::FamilyDeviceOptions &options)
        : inner(options)
    {
    }

    emu::Mode mode() const override { return inner.mode(); }
    emu::HidIdentity hidIdentity() const override { return inner.hidIdentity(); }
    emu::CdcIdentity cdcIdentity() const override { return inner.cdcIdentity(); }
    emu::Reaction hidOutputReport(const QByteArray &report) override { return inner.hidOutputReport(report); }
    emu::Reaction serialBytes(const QByteArray &bytes) override
    {
        received += bytes;
        return inner.serialBytes(bytes);
    }
    void eventDone(emu::BusEvent event) override { inner.eventDone(event); }

    emu::FamilyDevice inner;
    QByteArray received;
};

// what one attempt left behind
struct Outcome {
    QByteArray wire;          // what the device received, the repeated handshakes as one
    QByteArray flash;
    int successes = 0;
    int failures = 0;
    QString status;
    QString stepLabel;
    int progress = 0;
    QStringList logLines;     // of the failure log, each run of handshake lines as one
};

// the handshake is repeated until its acknowledgement is examined, so how often it goes out
// depends on the timing; everything after it does not
QByteArray withOneHandshake(QByteArray wire)
{
    while (wire.startsWith(CmdHandshake + CmdHandshake))
        wire.remove(0, CmdHandshake.size());
    return wire;
}

QStringList logLinesWithOneHandshake(const QString &log)
{
    const QString handshake = QStringLiteral("OUT:  ") + QString::fromLatin1(CmdHandshake.toHex(' '));
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line == handshake && !lines.isEmpty() && lines.last() == handshake)
            continue;
        lines << line;
    }
    return lines;
}

Outcome flashOnce(bool fast, const emu::BootLoaderOptions &loader, bool bootImage, bool infAck)
{
    ScopedWorkingDir dir;
    writeConfigBool(kKeyIsInfAck, infAck);
    if (fast)
        writeConfigBool(kKeyFastLine, true);
    EmulatedLine usb;
    Outcome outcome;
    if (!usb.isActive())
        return outcome;
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader = loader;
    const auto device = std::make_shared<RecordingDevice>(options);
    if (!usb.bus().plug(device))
        qFatal("the emulated bus refused the device: %s", qPrintable(usb.errorString()));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeImage(QStringLiteral("image.bin"), makeImage(3000, bootImage, emu::kDefaultChipModel)));
    if (!QTest::qWaitFor([&] { return op.successes() + op.failures() > 0; }, kVerdictTimeoutMs))
        qWarning("no verdict in the %s timing within %d ms", fast ? "fast" : "standard", kVerdictTimeoutMs);
    // a progress value held back by the fast timing is shown a moment later
    QTest::qWait(100);

    outcome.wire = withOneHandshake(device->received);
    outcome.flash = device->inner.flash();
    outcome.successes = op.successes();
    outcome.failures = op.failures();
    outcome.status = op.status();
    outcome.stepLabel = op.stepLabel();
    outcome.progress = op.progress();
    const QStringList logs = failureLogs();
    if (!logs.isEmpty())
        outcome.logLines = logLinesWithOneHandshake(logs.join(QStringLiteral("\n--- next log\n")));
    return outcome;
}

emu::BootLoaderOptions silentFrom(Kind kind, int block = 0)
{
    emu::BootLoaderOptions options;
    options.faults.silentFrom = emu::FaultPoint{kind, block};
    return options;
}

} // namespace

class TestFastLine : public QObject
{
    Q_OBJECT

private slots:
    void settingChoosesTheTiming_data();
    void settingChoosesTheTiming();
    void sameExchangeInBothTimings_data();
    void sameExchangeInBothTimings();
    void everyHandshakeAcknowledged_data();
    void everyHandshakeAcknowledged();
};

// the port search's period shows which timing an attempt runs with
void TestFastLine::settingChoosesTheTiming_data()
{
    QTest::addColumn<QString>("value"); // null: no key
    QTest::addColumn<int>("searchPeriodMs");

    QTest::newRow("no FastLine key") << QString() << 100;
    QTest::newRow("FastLine=false") << "false" << 100;
    QTest::newRow("FastLine=0") << "0" << 100;
    QTest::newRow("FastLine empty") << "" << 100;
    QTest::newRow("FastLine=true") << "true" << 20;
    QTest::newRow("FastLine=1") << "1" << 20;
}

void TestFastLine::settingChoosesTheTiming()
{
    QFETCH(QString, value);
    QFETCH(int, searchPeriodMs);

    ScopedWorkingDir dir;
    ensureConfigFile();
    if (!value.isNull())
        writeConfigString(kKeyFastLine, value);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.firmware.ignoreSwitchReport = true; // the search goes on
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QCOMPARE(op.status(), QStringLiteral("start upgrade"));
    QList<int> periods; // of the window's running periodic timers: the supervision timer's
    for (const QTimer *timer : boot.findChildren<QTimer *>()) {
        if (timer->isActive() && !timer->isSingleShot())
            periods << timer->interval();
    }
    QVERIFY2(periods.contains(searchPeriodMs), qPrintable(QString::number(periods.size())));
    QVERIFY(!periods.contains(searchPeriodMs == 100 ? 20 : 100));
}

void TestFastLine::sameExchangeInBothTimings_data()
{
    QTest::addColumn<emu::BootLoaderOptions>("loader");
    QTest::addColumn<bool>("bootImage");
    QTest::addColumn<bool>("infAck");
    QTest::addColumn<QString>("status"); // of the standard timing, to know the row did what it says

    const QString success = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
    const emu::BootLoaderOptions normal;
    QTest::newRow("ordinary image") << normal << false << true << success;
    QTest::newRow("boot-region image with the image-info query") << normal << true << true << success;
    QTest::newRow("boot-region image without the query") << normal << true << false << success;

    emu::BootLoaderOptions split;
    split.faults.replyPieceSize = 5;
    split.faults.pieceDelayMs = kApartMs;
    QTest::newRow("replies in pieces") << split << true << true << success;
    // the pieces land in the failure log, one line per examination
    split.faults.silentFrom = emu::FaultPoint{Kind::Reset};
    QTest::newRow("replies in pieces, then silence at reset") << split << true << true << "upgrade fail 12";

    // pieces that cross the bus in consecutive frames: the fast timing judges each reply
    // whole, as the standard timing's examination delay does
    for (const int apartMs : {1, 2}) {
        emu::BootLoaderOptions close;
        close.faults.replyPieceSize = 5;
        close.faults.pieceDelayMs = apartMs;
        QTest::newRow(qPrintable(QStringLiteral("ordinary image, replies in pieces %1 ms apart").arg(apartMs)))
            << close << false << true << success;
        QTest::newRow(qPrintable(QStringLiteral("boot-region image, replies in pieces %1 ms apart").arg(apartMs)))
            << close << true << true << success;
    }
    emu::BootLoaderOptions trailing;
    trailing.faults.afterAck = emu::Trailer{QByteArray(2, '\0'), 2};
    QTest::newRow("two bytes 2 ms after every acknowledgement, ordinary image")
        << trailing << false << true << success;
    QTest::newRow("two bytes 2 ms after every acknowledgement, boot-region image")
        << trailing << true << true << success;

    emu::BootLoaderOptions late;
    late.replyDelayMs = 2 * kApartMs;
    QTest::newRow("late replies") << late << false << true << success;
    late.faults.silentFrom = emu::FaultPoint{Kind::StopBoot};
    QTest::newRow("late replies, then silence at stop") << late << false << true << "upgrade fail 10";

    emu::BootLoaderOptions noise;
    noise.faults.pieceDelayMs = kApartMs;
    noise.faults.flood = emu::GarbageFlood{{Kind::SetParams}, 3, 3, 0, false, true};
    QTest::newRow("noise before the set-parameters acknowledgement") << noise << false << true << success;
    noise.faults.flood = emu::GarbageFlood{{Kind::DataFrame, 1}, 3, 3, 0, false, true};
    noise.faults.silentFrom = emu::FaultPoint{Kind::EndFrame};
    QTest::newRow("noise before the acknowledgement of block 1, then silence")
        << noise << false << true << "upgrade fail 9";

    emu::BootLoaderOptions refused;
    refused.faults.errorForBlock = 1;
    QTest::newRow("0x03 for block 1, ordinary image") << refused << false << true << "upgrade fail 8";
    QTest::newRow("0x03 for block 1, boot-region image") << refused << true << true << "upgrade fail 8";

    emu::BootLoaderOptions otherModel;
    otherModel.chipModel = "LD-B2";
    QTest::newRow("another chip model") << otherModel << false << true << "upgrade fail 4";

    emu::BootLoaderOptions wrongCrc;
    wrongCrc.faults.wrongImageInfoCrc = true;
    QTest::newRow("image info with a wrong CRC") << wrongCrc << true << true << "upgrade fail 11";

    QTest::newRow("silent at the boot version") << silentFrom(Kind::BootVersion) << true << true << "upgrade fail 2";
    QTest::newRow("silent at the key state") << silentFrom(Kind::KeyState) << true << true << "upgrade fail 3";
    QTest::newRow("silent at the chip model") << silentFrom(Kind::ChipModel) << false << true << "upgrade fail 4";
    QTest::newRow("silent at set parameters") << silentFrom(Kind::SetParams) << false << true << "upgrade fail 5";
    QTest::newRow("silent at the clock switch") << silentFrom(Kind::SwitchClock) << false << true << "upgrade fail 6";
    QTest::newRow("silent at start boot") << silentFrom(Kind::StartBoot) << false << true << "upgrade fail 7";
    QTest::newRow("silent at block 1") << silentFrom(Kind::DataFrame, 1) << false << true << "upgrade fail 8";
    QTest::newRow("silent at the end frame") << silentFrom(Kind::EndFrame) << false << true << "upgrade fail 9";
    QTest::newRow("silent at stop") << silentFrom(Kind::StopBoot) << false << true << "upgrade fail 10";
    QTest::newRow("silent at the image info") << silentFrom(Kind::ImageInfo) << true << true << "upgrade fail 11";
    QTest::newRow("silent at reset") << silentFrom(Kind::Reset) << false << true << "upgrade fail 12";

    emu::BootLoaderOptions unplug;
    unplug.faults.unplugAfterBlock = 1;
    QTest::newRow("unplugged after block 1") << unplug << false << true << "upgrade fail 8";
}

void TestFastLine::sameExchangeInBothTimings()
{
    QFETCH(emu::BootLoaderOptions, loader);
    QFETCH(bool, bootImage);
    QFETCH(bool, infAck);
    QFETCH(QString, status);

    {
        EmulatedLine probe;
        BOOT_REQUIRE_EMULATED_BUS(probe);
    }
    const Outcome standard = flashOnce(false, loader, bootImage, infAck);
    QCOMPARE(standard.status, status);
    QCOMPARE(standard.successes + standard.failures, 1);
    const Outcome fast = flashOnce(true, loader, bootImage, infAck);

    QCOMPARE(fast.status, standard.status);
    QCOMPARE(fast.stepLabel, standard.stepLabel);
    QCOMPARE(fast.successes, standard.successes);
    QCOMPARE(fast.failures, standard.failures);
    QCOMPARE(fast.progress, standard.progress);
    QCOMPARE(fast.logLines, standard.logLines);
    if (!loader.faults.unplugAfterBlock) {
        // a device that left the bus may or may not have taken the frame sent after it went
        QCOMPARE(fast.wire.toHex(' '), standard.wire.toHex(' '));
    }
    QVERIFY(fast.flash == standard.flash);
}

void TestFastLine::everyHandshakeAcknowledged_data()
{
    QTest::addColumn<bool>("bootImage");
    QTest::newRow("ordinary image") << false;
    QTest::newRow("boot-region image") << true;
}

// A device that acknowledges every handshake. The standard timing goes on sending handshakes
// during its 10 ms examination delay, and the acknowledgement of the one sent just before the
// examination races it: when it comes after, it stands in front of the chip-model reply and
// fails step 4. That race is the standard timing's own, so the two timings are not compared
// here. The fast timing sends no handshake once one is acknowledged, and waits for the line to
// be quiet before its chip-model query: it flashes the device.
void TestFastLine::everyHandshakeAcknowledged()
{
    QFETCH(bool, bootImage);
    {
        EmulatedLine probe;
        BOOT_REQUIRE_EMULATED_BUS(probe);
    }
    emu::BootLoaderOptions eager;
    eager.faults.ackEveryHandshake = true;
    const Outcome fast = flashOnce(true, eager, bootImage, true);
    QVERIFY2(fast.status == QLatin1String("UPGRADE FIRMWARE SUCESS "), qPrintable(fast.logLines.join('\n')));
    QCOMPARE(fast.successes, 1);
    QVERIFY(fast.flash == flashWith(loadedImage(makeImage(3000, bootImage, emu::kDefaultChipModel), false)));

    const Outcome standard = flashOnce(false, eager, bootImage, true);
    QCOMPARE(standard.successes + standard.failures, 1);
    if (standard.failures)
        QCOMPARE(standard.status, QStringLiteral("upgrade fail 4"));
}

QTEST_MAIN(TestFastLine)
#include "test_fast_line.moc"
