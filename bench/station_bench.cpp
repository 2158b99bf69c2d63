// The station on an emulated hub of realistic units: devices per hour on 1, 2, 4 and 8 ports,
// in both timings. Each port gets a new unit as soon as its last one has its verdict. Reports
// figures only; it never fails on speed.
//
// The emulated line must live in this process (the bus answers this process's own calls), so
// it runs on a thread of its own (LineThread): its plugging, re-enumeration, device models and
// serial pumps never run on the thread that handles the tool's replies. CPU is counted per
// thread: the tool's (its reply thread and the pools where it switches units, lists the bus and
// searches boot ports) apart from the emulation's (the line's thread, umockdev's threads and
// the thread that writes the emulated HID replies).
//
// Each port's attempt reads and answers its device on a thread of its own. A reply's hold-up
// is measured on a thread like those, made by the benchmark: the longest gap of a 2 ms precise
// timer there (GapProbe), which is how long a healthy port's reply could have waited for its
// thread while the other ports, the station's own thread and the emulation ran. The same is
// measured on the station's main thread, where the bus is listed, units are started and
// verdicts are taken. Beside the longest gap, what the thread did in it: how long it ran, and
// how long it was ready but waited for a CPU (the rest it waited in a call); and the 99th
// percentile of the gaps, which shows how rare the longest one is. A thread of the benchmark
// looks at the probed thread while it is held up and notes the call it waits in. What the
// probe costs the main thread is not counted as the tool's.
//
// The last rows have one port whose units flood their boot port with garbage instead of a
// reply: a new flooding unit takes the place of each one that failed. They show whether the
// flood holds up the healthy ports' replies.

#include "gap_probe.h"
#include "line_thread.h"
#include "thread_usage.h"

#include "emulator/device_profiles.h"
#include "emulator/preload.h"
#include "emulator/usb_bus.h"
#include "files/image_rules.h"
#include "hid/hid_channel.h"
#include "station/line_station.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMeasureSeconds = 25;

struct Figures {
    int verdicts = 0;
    int notPassed = 0; // failed, or did not restart
    double perHour = 0;
    double toolCpuPerPort = 0; // CPU seconds per wall second, per port
    double emulationCpu = 0;   // CPU seconds per wall second, all ports
    double otherCpu = 0;       // threads of neither (none expected)
    GapFigures portThread;     // a thread like each port's
    GapFigures mainThread;     // the station's own
};

// a unit that answers the set-up command with this much garbage, as fast as it is read
constexpr int kFloodBytes = 4 * 1024 * 1024;
constexpr int kFloodPieceBytes = 1024;

// whose a thread of this process is, by its id and the name /proc shows
QString threadGroup(qint64 tid, const QString &name)
{
    // the main thread, each port's attempt, the thread that writes logs and records, and Qt's
    // pools, where the station switches units and lists the bus and attempts search their
    // boot ports
    if (tid == qint64(QCoreApplication::applicationPid()) || name == QLatin1String("Thread (pooled)")
        || name.startsWith(QLatin1String("port ")) || name == QLatin1String("verdict writer"))
        return QStringLiteral("tool");
    if (name == QLatin1String("emulated line") || name.startsWith(QLatin1String("umockdev"))
        || name == QLatin1String("hid replies"))
        return QStringLiteral("emulation");
    if (name == QLatin1String("hold-up watch") || name == QLatin1String("probe"))
        return QStringLiteral("benchmark");
    return QStringLiteral("other");
}

QByteArray benchImage()
{
    QByteArray image(6000, '\x5a');
    image[15] = '0';
    image.replace(16, 8, emu::kDefaultChipModel);
    const quint32 size = quint32(image.size());
    for (int i = 0; i < 4; ++i)
        image[28 + i] = char((size >> (8 * i)) & 0xFF);
    return image;
}

Figures measure(int ports, bool fast, bool oneFloods)
{
    LineThread line;
    std::unique_ptr<emu::UsbBus> bus;
    int hub = 0;
    line.run([&] {
        bus = std::make_unique<emu::UsbBus>();
        hub = bus->addHub(ports);
    });
    StationJob job;
    job.ports = PortPattern::parse({QStringLiteral("1-%1.*").arg(hub)});
    job.homeVendor = 0x7a3c;
    const QByteArray image = benchImage();
    job.image = AttemptImage{image, blockCount(image.size()), false};
    job.timing = lineTiming(fast);
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    auto station = std::make_unique<LineStation>(job, QString());

    // on the line's thread alone
    int serial = 0;
    QList<std::shared_ptr<emu::FamilyDevice>> units;
    const auto plugNew = [&](int hubPort) {
        if (!bus)
            return; // the measurement is over
        emu::FamilyDeviceOptions options =
            emu::profiledDevice(emu::DeviceProfile::Realistic, QStringLiteral("B-%1").arg(++serial));
        if (oneFloods && hubPort == 1)
            options.bootLoader.faults.flood =
                emu::GarbageFlood{{emu::BootMessage::Kind::SetParams}, kFloodBytes, kFloodPieceBytes, 0, false, false};
        auto unit = std::make_shared<emu::FamilyDevice>(options);
        units << unit;
        bus->plug(unit, hub, hubPort);
    };
    Figures figures;
    QObject::connect(station.get(), &LineStation::portFinished, [&](const PortResult &result) {
        const QString position = result.position;
        const int hubPort = position.section(QLatin1Char('.'), -1).toInt();
        // the flooding port's verdicts are not counted
        if (!oneFloods || hubPort != 1) {
            ++figures.verdicts;
            figures.notPassed += result.verdict == PortVerdict::Passed ? 0 : 1;
        }
        // the operator takes the unit off and puts the next one on
        line.post([&, position] {
            for (const auto &unit : qAsConst(units)) {
                if (bus && bus->isPlugged(unit.get()) && bus->position(unit.get()) == position)
                    bus->unplug(unit.get());
            }
        });
        line.post([&plugNew, hubPort] { plugNew(hubPort); }, 50);
    });
    line.run([&] {
        for (int port = 1; port <= ports; ++port)
            plugNew(port);
    });

    GapProbe mainProbe;
    mainProbe.begin();
    QThread probeThread;
    probeThread.setObjectName(QStringLiteral("probe"));
    probeThread.start();
    GapProbe portProbe;
    portProbe.moveToThread(&probeThread);
    QMetaObject::invokeMethod(&portProbe, [&portProbe] { portProbe.begin(); }, Qt::BlockingQueuedConnection);
    ThreadCpuTally cpu;
    QTimer cpuSampler;
    QObject::connect(&cpuSampler, &QTimer::timeout, [&cpu] { cpu.sample(); });
    cpuSampler.start(1000);
    QElapsedTimer wall;
    wall.start();
    station->start();
    QTimer::singleShot(kMeasureSeconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    cpu.sample();
    const double seconds = wall.elapsed() / 1000.0;
    figures.mainThread = mainProbe.end();
    QMetaObject::invokeMethod(&portProbe, [&] { figures.portThread = portProbe.end(); }, Qt::BlockingQueuedConnection);
    probeThread.quit();
    probeThread.wait();
    cpuSampler.stop();

    station.reset();
    line.run([&] {
        units.clear();
        bus.reset();
    });

    figures.perHour = figures.verdicts * 3600.0 / seconds;
    const QMap<QString, double> groups = cpu.byGroup(threadGroup);
    figures.toolCpuPerPort = (groups.value(QStringLiteral("tool")) - figures.mainThread.probeCpuMs / 1000) / seconds / ports;
    figures.emulationCpu = groups.value(QStringLiteral("emulation")) / seconds;
    figures.otherCpu = groups.value(QStringLiteral("other")) / seconds;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!emu::relaunchUnderPreload(argv))
        return 2;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    hidInitialise();
    std::printf("station, realistic units, %d s per figure; the emulated line on a thread of its own\n",
                kMeasureSeconds);
    // --flood: only 8 ports, without and with a flooding port, to look at the hold-ups alone
    const bool floodOnly = app.arguments().contains(QStringLiteral("--flood"));
    std::printf("%-9s %5s %6s %8s %10s %9s %10s %14s %14s %16s %7s %9s %11s %17s %11s\n", "timing", "ports", "floods",
                "verdicts", "not passed", "per hour", "x one port", "tool CPU/port", "emulation CPU",
                "port hold-up", "ran", "no CPU", "99% within", "main hold-up", "99% within");
    struct Row {
        int ports;
        bool oneFloods;
    };
    const QList<Row> rows = floodOnly ? QList<Row>{{8, false}, {8, true}}
                                      : QList<Row>{{1, false}, {2, false}, {4, false}, {8, false}, {8, true}};
    for (const bool fast : {false, true}) {
        double one = 0;
        for (const Row &row : rows) {
            const Figures f = measure(row.ports, fast, row.oneFloods);
            if (row.ports == 1)
                one = f.perHour;
            // the flooding port's verdicts are left out of the rate
            const double comparable = row.oneFloods ? f.perHour * row.ports / (row.ports - 1) : f.perHour;
            std::printf("%-9s %5d %6s %8d %10d %9.0f %10.1f %13.1f%% %13.0f%% %13lld ms %4.0f ms %6.0f ms %8lld ms "
                        "%14lld ms %8lld ms\n",
                        fast ? "fast" : "standard", row.ports, row.oneFloods ? "1" : "-", f.verdicts, f.notPassed,
                        f.perHour, one > 0 ? comparable / one : 0.0, 100.0 * f.toolCpuPerPort, 100.0 * f.emulationCpu,
                        static_cast<long long>(f.portThread.longestMs), f.portThread.longestSchedule.ranMs,
                        f.portThread.longestSchedule.waitedForCpuMs, static_cast<long long>(f.portThread.p99Ms),
                        static_cast<long long>(f.mainThread.longestMs), static_cast<long long>(f.mainThread.p99Ms));
            if (!f.portThread.longestSeen.isEmpty())
                std::printf("          the longest port hold-up: the thread was seen %s\n",
                            qPrintable(f.portThread.longestSeen));
            if (!f.mainThread.longestSeen.isEmpty())
                std::printf("          the longest main hold-up: the thread was seen %s\n",
                            qPrintable(f.mainThread.longestSeen));
            if (f.otherCpu > 0)
                std::printf("          CPU of threads neither the tool's nor the emulation's: %.1f%%\n",
                            100.0 * f.otherCpu);
            std::fflush(stdout);
        }
    }
    return 0;
}
