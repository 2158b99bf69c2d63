#include "station_fixture.h"

#include "emulator/boot_loader_model.h"
#include "files/image_rules.h"
#include "shutdown/termination_signals.h"
#include "station/port_pipeline.h"
#include "station/station_record.h"
#include "station/window/station_window.h"
#include "upgrade/attempt_driver.h"

#include <QFile>
#include <QtTest>

#include <csignal>

// The station on an emulated hub: every port flashes its own unit, at the same time as the
// others, and one port's fault stays that port's.

namespace {

using Kind = emu::BootMessage::Kind;

constexpr int kVerdictsTimeoutMs = 90000;

emu::FamilyDeviceOptions unit(int hubPort, const std::function<void(emu::BootLoaderOptions &)> &fault = {})
{
    emu::FamilyDeviceOptions options = quickFamilyDevice(QStringLiteral("SN-%1").arg(hubPort));
    if (fault)
        fault(options.bootLoader);
    return options;
}

const AttemptRecord *recordOf(const QList<AttemptRecord> &records, const QString &position)
{
    for (const AttemptRecord &record : records) {
        if (positionOfDeviceRow(record.deviceRow) == position)
            return &record;
    }
    return nullptr;
}

} // namespace

class TestLineStation : public QObject
{
    Q_OBJECT

private slots:
    void eightUnitsAtOnce_data();
    void eightUnitsAtOnce();
    void unitsSwitchedInTheSameMillisecondKeepTheirPorts();
    void portNotInTheListIsLeftAlone();
    void unitThatDoesNotComeBack();
    void unitReplacedBeforeItCameBack_data();
    void unitReplacedBeforeItCameBack();
    void signalsStopTheStation_data();
    void signalsStopTheStation();
    void unitSwappedSoonAfterAPassIsFlashed_data();
    void unitSwappedSoonAfterAPassIsFlashed();
    void restartLeavesPassedUnitsAlone();
};

void TestLineStation::eightUnitsAtOnce_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("standard timing") << false;
    QTest::newRow("fast timing") << true;
}

// four good units end green with their flash right; the flood, the unplug, the wrong chip
// model and the silence each fail on their own port, with a log that names the position
void TestLineStation::eightUnitsAtOnce()
{
    QFETCH(bool, fast);
    StationFixture station(8);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    station.job.timing = lineTiming(fast);

    const QMap<int, emu::FamilyDeviceOptions> units{
        {1, unit(1)},
        {2, unit(2, [](auto &o) {
             o.faults.flood = emu::GarbageFlood{{Kind::SetParams}, 1024 * 1024, 32 * 1024, 5, false, false};
         })},
        {3, unit(3)},
        {4, unit(4, [](auto &o) { o.faults.unplugAfterBlock = 1; })},
        {5, unit(5)},
        {6, unit(6, [](auto &o) { o.chipModel = "LD-B2"; })},
        {7, unit(7)},
        {8, unit(8, [](auto &o) { o.faults.silentFrom = emu::FaultPoint{Kind::StartBoot}; })},
    };
    QMap<int, std::shared_ptr<emu::FamilyDevice>> devices;
    for (auto it = units.cbegin(); it != units.cend(); ++it) {
        devices[it.key()] = station.line().plug(it.value(), station.hub, it.key());
        QVERIFY(devices[it.key()]);
    }
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 8, kVerdictsTimeoutMs);

    const QList<AttemptRecord> records = station.records();
    QCOMPARE(records.size(), 8);
    const QMap<int, QString> failures{{2, QStringLiteral("upgrade fail 5")},
                                      {4, QStringLiteral("upgrade fail 8")},
                                      {6, QStringLiteral("upgrade fail 4")},
                                      {8, QString()}};
    for (int port = 1; port <= 8; ++port) {
        const QString position = station.position(port);
        const PortResult result = station.resultOf(port);
        QCOMPARE(result.position, position);
        const AttemptRecord *record = recordOf(records, position);
        QVERIFY2(record, qPrintable(position));
        QCOMPARE(record->deviceSerial, QStringLiteral("SN-%1").arg(port));
        QCOMPARE(record->position, position);
        QCOMPARE(record->frontEnd, kFrontEndStation);
        QVERIFY(record->releaseLabel.isEmpty() && record->releaseListSha256.isEmpty());
        QCOMPARE(record->portName, station.line().portName(*devices[port]));
        if (!failures.contains(port)) {
            QCOMPARE(result.verdict, PortVerdict::Passed);
            QCOMPARE(devices[port]->flash(), flashWith(image));
            QCOMPARE(record->result, kResultSuccess);
            QCOMPARE(record->statusMessage, QStringLiteral("passed"));
            QVERIFY(record->logFile.isEmpty());
            continue;
        }
        QCOMPARE(result.verdict, PortVerdict::Failed);
        if (!failures[port].isEmpty())
            QCOMPARE(result.outcome.message, failures[port]);
        QCOMPARE(record->result, kResultFailure);
        QVERIFY2(result.logFile.endsWith(QStringLiteral("log %1.txt").arg(position)), qPrintable(result.logFile));
        QCOMPARE(record->logFile, result.logFile);
        QFile log(QStringLiteral("Log/") + result.logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith(result.outcome.message.toUtf8()));
    }
    // the failed tile's explanation reads the port's own log
    const QString explanation = StationWindow::explanationOf(station.resultOf(6), station.job.logDir);
    QVERIFY2(explanation.contains(QStringLiteral("LD-B2")), qPrintable(explanation));
    QVERIFY2(explanation.contains(station.resultOf(6).logFile), qPrintable(explanation));
}

// two units that switch to their boot ports in the same millisecond each get their own port
void TestLineStation::unitsSwitchedInTheSameMillisecondKeepTheirPorts()
{
    StationFixture station(2);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    const auto first = station.line().plug(unit(1), station.hub, 1);
    const auto second = station.line().plug(unit(2), station.hub, 2);
    QVERIFY(first && second);
    QVERIFY(station.line().bus().restartTogether({first.get(), second.get()}));
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 2, kVerdictsTimeoutMs);

    for (const auto &[port, device] : {std::pair{1, first}, std::pair{2, second}}) {
        const PortResult result = station.resultOf(port);
        QCOMPARE(result.verdict, PortVerdict::Passed);
        QCOMPARE(result.outcome.portPosition, station.position(port));
        QCOMPARE(result.outcome.record.portName, station.line().portName(*device));
        QCOMPARE(result.serial, QStringLiteral("SN-%1").arg(port));
        QCOMPARE(device->flash(), flashWith(image));
    }
}

// a unit on a port the settings do not list is never switched; the unit flashed on a listed
// port is not started again while it stays there
void TestLineStation::portNotInTheListIsLeftAlone()
{
    StationFixture station(2);
    BOOT_REQUIRE_EMULATED_BUS(station);
    useImage(station.job, sampleImage());
    const auto listed = station.line().plug(unit(1), station.hub, 1);
    const auto other = station.line().plug(unit(2), station.hub, 2);
    QVERIFY(listed && other);
    station.start({QStringLiteral("1")});
    QSignalSpy leftAlone(&station.station(), &LineStation::leftAlone);
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 1, kVerdictsTimeoutMs);
    QCOMPARE(station.resultOf(1).verdict, PortVerdict::Passed);
    QTRY_VERIFY(!leftAlone.isEmpty());
    QCOMPARE(leftAlone.last().first().toStringList(), QStringList{station.position(2)});

    // scans go on with both units on the bus: nothing more starts
    QTest::qWait(1500);
    QCOMPARE(station.finished().size(), 1);
    QCOMPARE(station.station().positions(), QStringList{station.position(1)});
    QVERIFY(other->bootMessages().isEmpty());
    QCOMPARE(station.line().pluggedMode(*other), emu::Mode::Firmware);
    QCOMPARE(listed->bootMessages().count(QStringLiteral("ZRST")), 1);
}

// a unit flashed right that leaves after its reset is told apart from one that passed
void TestLineStation::unitThatDoesNotComeBack()
{
    StationFixture station(1);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    station.job.comeBackWait = std::chrono::milliseconds(800);
    const auto device = station.line().plug(unit(1, [](auto &o) { o.afterReset = emu::AfterReset::LeaveTheBus; }),
                                            station.hub, 1);
    QVERIFY(device);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 1, kVerdictsTimeoutMs);

    const PortResult result = station.resultOf(1);
    QCOMPARE(result.verdict, PortVerdict::NotRestarted);
    QCOMPARE(device->flash(), flashWith(image));
    const QList<AttemptRecord> records = station.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().statusMessage, QStringLiteral("flashed, did not restart"));
    // counted as failed, its exchange is kept as a failure's is, closed by its verdict
    QFile log(station.job.logDir + QLatin1Char('/') + records.first().logFile);
    QVERIFY2(!records.first().logFile.isEmpty() && log.open(QIODevice::ReadOnly), qPrintable(records.first().logFile));
    QVERIFY(log.readAll().endsWith("OUT:  5a 52 53 54\nIN:  78\nflashed, did not restart"));
    QCOMPARE(records.first().position, station.position(1));
    QCOMPARE(records.first().frontEnd, kFrontEndStation);
    QCOMPARE(station.station().counts(station.position(1)).failed, 1);
}

void TestLineStation::unitReplacedBeforeItCameBack_data()
{
    QTest::addColumn<QString>("serial"); // of the unit put in its place
    QTest::addColumn<int>("afterMs");    // after the flashed unit left the bus
    for (const char *serial : {"SN-NEXT", ""}) {
        for (int ms : {1100, 3000})
            QTest::addRow("%s, put on after %d ms", *serial ? "another serial" : "no serial", ms)
                << QString::fromLatin1(serial) << ms;
    }
}

// a flashed unit never restarts, and while the station waits for it another unit is put on its
// port: that one is no return of the first, which is recorded as not restarted, and it is
// flashed as a new unit
void TestLineStation::unitReplacedBeforeItCameBack()
{
    QFETCH(QString, serial);
    QFETCH(int, afterMs);
    StationFixture station(1);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    // longer than the replacement takes to come
    station.job.comeBackWait = std::chrono::seconds(20);
    const auto first = station.line().plug(unit(1, [](auto &o) { o.afterReset = emu::AfterReset::LeaveTheBus; }),
                                           station.hub, 1);
    QVERIFY(first);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.line().pluggedMode(*first), emu::Mode::Gone, kVerdictsTimeoutMs);
    QTest::qWait(afterMs);
    const auto next = station.line().plug(quickFamilyDevice(serial), station.hub, 1);
    QVERIFY(next);

    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 2, kVerdictsTimeoutMs);
    QCOMPARE(station.finished().first().first().value<PortResult>().verdict, PortVerdict::NotRestarted);
    QCOMPARE(station.finished().last().first().value<PortResult>().verdict, PortVerdict::Passed);
    QCOMPARE(first->flash(), flashWith(image));
    QCOMPARE(next->flash(), flashWith(image));
    const QList<AttemptRecord> records = station.records();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.first().deviceSerial, QStringLiteral("SN-1"));
    QCOMPARE(records.first().statusMessage, QStringLiteral("flashed, did not restart"));
    QCOMPARE(records.last().deviceSerial, serial);
    QCOMPARE(records.last().result, kResultSuccess);
    QCOMPARE(station.station().counts(station.position(1)).failed, 1);
}

void TestLineStation::signalsStopTheStation_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("signalCount");
    for (const auto &[number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        QTest::addRow("%s once: the unit being flashed ends flashed", name) << number << 1;
        QTest::addRow("%s twice: the unit being flashed ends interrupted", name) << number << 2;
    }
}

// a signal while one unit waits to come back and another is being flashed: the station takes
// no new unit, records both, and says it has stopped
void TestLineStation::signalsStopTheStation()
{
    QFETCH(int, signalNumber);
    QFETCH(int, signalCount);
    StationFixture station(3);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = makeImage(120 * 1024, false, emu::kDefaultChipModel);
    useImage(station.job, image);
    station.job.timing = lineTiming(true);
    station.job.comeBackWait = std::chrono::seconds(120);
    // the first unit is never seen back: the station is stopped while it waits for it
    const auto waiting = station.line().plug(unit(1, [](auto &o) { o.afterReset = emu::AfterReset::LeaveTheBus; }),
                                             station.hub, 1);
    QVERIFY(waiting);
    station.start();
    TerminationSignals terminationSignals;
    QVERIFY(terminationSignals.isWatching());
    stopThenInterrupt(terminationSignals, &station.station());
    QSignalSpy stopped(&station.station(), &LineStation::stopped);
    QTRY_VERIFY_WITH_TIMEOUT(station.station().pipeline(station.position(1))
                                 && station.station().pipeline(station.position(1))->state()
                                        == PortPipeline::State::ComingBack,
                             kVerdictsTimeoutMs);

    const auto flashing = station.line().plug(unit(2), station.hub, 2);
    QVERIFY(flashing);
    QTRY_VERIFY_WITH_TIMEOUT(station.station().pipeline(station.position(2)), kVerdictsTimeoutMs);
    QSignalSpy progress(station.station().pipeline(station.position(2)), &PortPipeline::progressChanged);
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 3, kVerdictsTimeoutMs);
    for (int i = 0; i < signalCount; ++i)
        std::raise(signalNumber);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, kVerdictsTimeoutMs);

    // no new unit after the signal
    const auto late = station.line().plug(unit(3), station.hub, 3);
    QVERIFY(late);
    QTest::qWait(500);
    QVERIFY(late->hidReports().isEmpty());

    const QList<AttemptRecord> records = station.records();
    QCOMPARE(records.size(), 2);
    const AttemptRecord *first = recordOf(records, station.position(1));
    const AttemptRecord *second = recordOf(records, station.position(2));
    QVERIFY(first && second);
    QCOMPARE(first->result, kResultSuccess);
    QCOMPARE(first->statusMessage, QStringLiteral("flashed, not yet seen to restart"));
    QCOMPARE(waiting->flash(), flashWith(image));
    if (signalCount == 1) {
        QCOMPARE(second->result, kResultSuccess);
        QCOMPARE(second->statusMessage, QStringLiteral("flashed, not yet seen to restart"));
        QCOMPARE(flashing->flash(), flashWith(image));
        return;
    }
    QCOMPARE(second->result, kResultFailure);
    QCOMPARE(second->statusMessage, QStringLiteral("interrupted by a signal"));
    QVERIFY(!second->logFile.isEmpty());
    QFile log(station.job.logDir + QLatin1Char('/') + second->logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    QVERIFY(logText.startsWith("OUT:  "));
    QVERIFY(logText.endsWith("\ninterrupted by a signal"));
}

void TestLineStation::unitSwappedSoonAfterAPassIsFlashed_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("swapMs");
    for (const char *serial : {"SN-SHARED", ""}) {
        for (int ms : {300, 600, 1000})
            QTest::addRow("%s, the next one on after %d ms", *serial ? "a shared serial" : "no serial", ms)
                << QString::fromLatin1(serial) << ms;
    }
}

// the operator takes a passed unit off and puts the next one on at once: units that share a
// serial number, or have none, are still two units, and the second is flashed
void TestLineStation::unitSwappedSoonAfterAPassIsFlashed()
{
    QFETCH(QString, serial);
    QFETCH(int, swapMs);
    StationFixture station(1);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    const auto first = station.line().plug(quickFamilyDevice(serial), station.hub, 1);
    QVERIFY(first);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 1, kVerdictsTimeoutMs);
    QCOMPARE(station.resultOf(1).verdict, PortVerdict::Passed);

    station.line().bus().unplug(first.get());
    QTest::qWait(swapMs);
    const auto second = station.line().plug(quickFamilyDevice(serial), station.hub, 1);
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 2, kVerdictsTimeoutMs);
    QCOMPARE(station.finished().last().first().value<PortResult>().verdict, PortVerdict::Passed);
    QCOMPARE(second->flash(), flashWith(image));
    QCOMPARE(second->bootMessages().count(QStringLiteral("ZRST")), 1);
    QCOMPARE(first->bootMessages().count(QStringLiteral("ZRST")), 1);
}

// units that passed and stay on their ports while the station is stopped and started again
// are not flashed a second time; a unit with no serial number cannot be told from the next
// one, and one whose place another unit took since is gone: both are flashed as usual
void TestLineStation::restartLeavesPassedUnitsAlone()
{
    StationFixture station(5);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    QMap<int, std::shared_ptr<emu::FamilyDevice>> devices;
    for (int port = 1; port <= 4; ++port) {
        devices[port] = station.line().plug(quickFamilyDevice(port == 4 ? QString() : QStringLiteral("SN-%1").arg(port)),
                                            station.hub, port);
        QVERIFY(devices[port]);
    }
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 4, kVerdictsTimeoutMs);
    station.stop();

    // meanwhile a new unit on the fifth port
    devices[5] = station.line().plug(quickFamilyDevice(QStringLiteral("SN-5")), station.hub, 5);
    QVERIFY(devices[5]);
    station.start();
    QMap<QString, QString> statusOf;
    const auto follow = [&](const QString &position) {
        QObject::connect(station.station().pipeline(position), &PortPipeline::statusChanged,
                         [&statusOf, position](const QString &text) { statusOf[position] = text; });
    };
    for (const QString &position : station.station().positions())
        follow(position);
    QObject::connect(&station.station(), &LineStation::portAdded, follow);
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 2, kVerdictsTimeoutMs);
    QTest::qWait(1500);
    QCOMPARE(station.finished().size(), 2);
    for (int port = 1; port <= 3; ++port) {
        QCOMPARE(devices[port]->bootMessages().count(QStringLiteral("ZRST")), 1);
        QCOMPARE(statusOf.value(station.position(port)), PortPipeline::kPassedBefore);
    }
    QCOMPARE(devices[4]->bootMessages().count(QStringLiteral("ZRST")), 2);
    QCOMPARE(devices[5]->bootMessages().count(QStringLiteral("ZRST")), 1);
    QCOMPARE(station.records().size(), 6);
}

QTEST_MAIN(TestLineStation)
#include "test_line_station.moc"
