#include "station_fixture.h"

#include "emulator/boot_loader_model.h"
#include "files/image_rules.h"
#include "hid/boot_switch.h"
#include "hid/device_monitor.h"
#include "station/port_pipeline.h"
#include "upgrade/attempt_driver.h"

#include <QProcess>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

// The station learns of the bus from udev's events, as the emulated bus sends them: each add
// and remove it relies on is heard, a flapping connector or a storm of events is shown on its
// own port and holds up no other, and a monitor that cannot be opened leaves the station
// listing the bus as before.

namespace {

constexpr int kVerdictsTimeoutMs = 90000;

// no new file descriptor can be opened while it lives: the lowest free one is the limit
class NoNewDescriptors
{
public:
    NoNewDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit low = saved;
        low.rlim_cur = rlim_t(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

} // namespace

class TestStationEvents : public QObject
{
    Q_OBJECT

private slots:
    void listenerHearsEachAddAndRemove();
    void flappingPortIsShownOnItsOwnTile_data();
    void flappingPortIsShownOnItsOwnTile();
    void monitorThatCannotBeOpenedFallsBackToListing();
    void unitsBelowAHubOfHubs();
    void lostEventsAreMadeGoodByAFullListing();
};

// a unit in its firmware, switched into its boot loader, taken off: the monitor sees each of
// its nodes come and go from their events alone, read once with its position and serial, and
// knows the boot port's place for the attempt that looks for it
void TestStationEvents::listenerHearsEachAddAndRemove()
{
    StationFixture station(2);
    BOOT_REQUIRE_EMULATED_BUS(station);
    DeviceMonitor monitor({0x7a3c, std::nullopt});
    QString error;
    QVERIFY2(monitor.start(&error), qPrintable(error));
    QTRY_VERIFY(monitor.hasListed());
    const QString position = station.position(2);
    QVERIFY(monitor.devicesAt(position).isEmpty());

    const auto unit = station.line().plug(quickFamilyDevice(QStringLiteral("SN-EV")), station.hub, 2);
    QVERIFY(unit);
    QTRY_COMPARE(monitor.devicesAt(position).size(), 1);
    const ListedDevice firmware = monitor.devicesAt(position).first();
    QCOMPARE(firmware.serial, QStringLiteral("SN-EV"));
    QVERIFY(firmware.itemData.isValid());
    QCOMPARE(station.line().bus().hidrawNodes(unit.get()), QStringList{firmware.hidPath});

    QVERIFY(switchToBootLoader(firmware.hidPath).opened);
    QTRY_VERIFY(!monitor.devicesAt(position).isEmpty() && !monitor.devicesAt(position).first().itemData.isValid());
    const ListedDevice bootPort = monitor.devicesAt(position).first();
    QCOMPARE(monitor.devicesAt(position).size(), 1);
    QCOMPARE(bootPort.text, station.line().portName(*unit));
    QCOMPARE(bootPort.serial, QStringLiteral("SN-EV"));
    // an attempt's look for the boot port at this position has it from the events, and one
    // at the next position nothing
    const auto look = bootPortLookAt(monitor.bootPorts(), position);
    const QList<FoundBootPort> found = look();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().portName, bootPort.text);
    QCOMPARE(found.first().serialNumber, QStringLiteral("SN-EV"));
    QCOMPARE(found.first().position, position);
    QVERIFY(bootPortLookAt(monitor.bootPorts(), station.position(1))().isEmpty());

    station.line().bus().unplug(unit.get());
    QTRY_VERIFY(monitor.devicesAt(position).isEmpty());
    QVERIFY(look().isEmpty());
    // every change came by its event: the bus was listed once, at the start
    QCOMPARE(monitor.listingCount(), 1);
}

void TestStationEvents::flappingPortIsShownOnItsOwnTile_data()
{
    QTest::addColumn<int>("events");
    QTest::addRow("a flapping connector") << 400;
    QTest::addRow("a storm of 10,000 events") << 10000;
}

// a connector that flaps beside a port that flashes: its tile says so, the other port's unit
// passes as usual, and the flapping port is looked at again once it has settled
void TestStationEvents::flappingPortIsShownOnItsOwnTile()
{
    QFETCH(int, events);
    StationFixture station(2);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    const auto flapping = station.line().plug(quickFamilyDevice(QStringLiteral("SN-2")), station.hub, 2);
    QVERIFY(flapping);
    station.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 1, kVerdictsTimeoutMs);
    QCOMPARE(station.resultOf(2).verdict, PortVerdict::Passed);

    const QString flappingPosition = station.position(2);
    QStringList notes;
    connect(station.station().pipeline(flappingPosition), &PortPipeline::stepLabelChanged,
            [&notes](const QString &text) { notes << text; });
    QSignalSpy flapped(&station.line().bus(), &emu::UsbBus::flapDone);
    QVERIFY(station.line().bus().flap(flapping.get(), events));
    const auto healthy = station.line().plug(quickFamilyDevice(QStringLiteral("SN-1")), station.hub, 1);
    QVERIFY(healthy);

    QTRY_VERIFY_WITH_TIMEOUT(notes.contains(LineStation::kFlapping), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!station.resultOf(1).position.isEmpty(), kVerdictsTimeoutMs);
    QCOMPARE(station.resultOf(1).verdict, PortVerdict::Passed);
    QCOMPARE(healthy->flash(), flashWith(image));
    QTRY_COMPARE_WITH_TIMEOUT(flapped.size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(notes.contains(LineStation::kSettled), 10000);
    QVERIFY(!station.station().isFlapping(flappingPosition));
    // the unit is on its port as before, and the monitor has it
    QTRY_COMPARE(station.station().deviceMonitor()->devicesAt(flappingPosition).size(), 1);
    for (const QString &position : station.station().positions())
        QTRY_VERIFY_WITH_TIMEOUT(!station.station().pipeline(position)->isBusy(), kVerdictsTimeoutMs);
}

// udev's monitor cannot be opened (no file descriptor is left for its socket): the station
// says so and lists the bus every scan period, as before, and flashes as usual
void TestStationEvents::monitorThatCannotBeOpenedFallsBackToListing()
{
    StationFixture station(1);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    const auto unit = station.line().plug(quickFamilyDevice(QStringLiteral("SN-1")), station.hub, 1);
    QVERIFY(unit);
    station.startWith = [](LineStation &lineStation) {
        NoNewDescriptors none;
        lineStation.start();
    };
    station.start();
    QVERIFY(!station.station().deviceMonitor());
    QVERIFY2(station.station().busNoticeText().endsWith(QStringLiteral("listing the bus every 50 ms instead")),
             qPrintable(station.station().busNoticeText()));
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 1, kVerdictsTimeoutMs);
    QCOMPARE(station.resultOf(1).verdict, PortVerdict::Passed);
    QCOMPARE(unit->flash(), flashWith(image));
}

// hubs on the ports of a hub: units at positions such as 1-1.3.4 are flashed each on their own
// port, and one on the upper hub's port beside them too
void TestStationEvents::unitsBelowAHubOfHubs()
{
    StationFixture station(3);
    BOOT_REQUIRE_EMULATED_BUS(station);
    const QByteArray image = sampleImage();
    useImage(station.job, image);
    emu::UsbBus &bus = station.line().bus();
    const int lower = bus.addHub(4, station.hub, 3);
    QVERIFY2(lower != 0, qPrintable(bus.errorString()));
    QCOMPARE(bus.addHub(4, station.hub, 3), 0); // taken
    QCOMPARE(bus.addHub(4, lower, 1), 0);       // two levels at most
    QMap<QString, std::shared_ptr<emu::FamilyDevice>> units;
    for (int port : {1, 4})
        units[QStringLiteral("3.%1").arg(port)] = station.line().plug(quickFamilyDevice(QStringLiteral("SN-3-%1").arg(port)), lower, port);
    units[QStringLiteral("1")] = station.line().plug(quickFamilyDevice(QStringLiteral("SN-1")), station.hub, 1);
    station.start({QStringLiteral("1"), QStringLiteral("3.*")});
    QTRY_COMPARE_WITH_TIMEOUT(station.finished().size(), 3, kVerdictsTimeoutMs);
    for (auto it = units.cbegin(); it != units.cend(); ++it) {
        const QString position = QStringLiteral("1-%1.%2").arg(station.hub).arg(it.key());
        QCOMPARE(bus.position(it.value().get()), position);
        const auto result = std::find_if(station.finished().cbegin(), station.finished().cend(), [&](const QList<QVariant> &signal) {
            return signal.first().value<PortResult>().position == position;
        });
        QVERIFY2(result != station.finished().cend(), qPrintable(position));
        QCOMPARE(result->first().value<PortResult>().verdict, PortVerdict::Passed);
        QCOMPARE(result->first().value<PortResult>().outcome.portPosition, position);
        QCOMPARE(it.value()->flash(), flashWith(image));
    }
}

// a storm of events while the thread the monitor hands them to is held up: the monitor keeps
// reading its socket (the line sending them never finds it full), drops what waits past its
// bound and lists the bus in full instead, and then has every device as it is
void TestStationEvents::lostEventsAreMadeGoodByAFullListing()
{
    QProcess line;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD")); // the line restarts itself under it
    line.setProcessEnvironment(environment);
    line.start(QStringLiteral(EMULATED_LINE_PROGRAM), {"--ports", "2", "--profile", "instant"});
    QByteArray output;
    const auto waitFor = [&](const QByteArray &text, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!output.contains(text) && clock.elapsed() < timeoutMs && line.state() != QProcess::NotRunning) {
            line.waitForReadyRead(100);
            output += line.readAllStandardOutput();
        }
        return output.contains(text);
    };
    QVERIFY2(waitFor("ready:", 30000), line.readAllStandardError().constData());
    const int start = output.indexOf("UMOCKDEV_DIR=") + int(qstrlen("UMOCKDEV_DIR="));
    const QByteArray root = output.mid(start, output.indexOf('\n', start) - start);
    const QByteArray before = qgetenv("UMOCKDEV_DIR");
    qputenv("UMOCKDEV_DIR", root);
    {
        DeviceMonitor monitor({0x7a3c, std::nullopt});
        QString error;
        QVERIFY2(monitor.start(&error), qPrintable(error));
        QTRY_COMPARE(monitor.devicesAt(QStringLiteral("1-1.1")).size(), 1);
        QSignalSpy again(&monitor, &DeviceMonitor::listedAgain);

        // this thread waits for the line alone, and takes nothing the monitor hands over
        line.write("flap 1 12000\n");
        QVERIFY2(waitFor("flapped 1-1.1", 60000), (output + line.readAllStandardError()).constData());
        QTRY_COMPARE(again.size(), 1);
        QCOMPARE(again.first().first().toString(), QStringLiteral("more changes came than could be handed over"));
        QCOMPARE(monitor.listingCount(), 2);
        for (const QString &position : {QStringLiteral("1-1.1"), QStringLiteral("1-1.2")})
            QTRY_COMPARE(monitor.devicesAt(position).size(), 1);
    }
    qputenv("UMOCKDEV_DIR", before);
    line.write("quit\n");
    QVERIFY(line.waitForFinished(15000));
    QCOMPARE(line.exitCode(), 0);
}

QTEST_MAIN(TestStationEvents)
#include "test_station_events.moc"
