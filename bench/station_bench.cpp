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
// The longest hold-up is the longest gap of the tool's reply thread: a 2 ms precise timer that
// came late. While it is late, no reply of any port is handled, so it bounds how long a reply
// waited for that thread (for HID or enumeration work, or anything else the thread did, or the
// machine not running it). Beside it, what the thread did in that gap: how long it ran, and
// how long it was ready but waited for a CPU (the rest it waited in a call); and the 99th
// percentile of the gaps, which shows how rare the longest one is. A thread of the benchmark
// looks at the reply thread while it is held up and notes the call it waits in. What the probe
// itself costs the reply thread is not counted as the tool's.

#include "hold_up_watch.h"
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
    qint64 longestHoldUpMs = 0;
    ThreadSchedule longestHoldUpSchedule; // what the reply thread had of the machine in it
    QString longestHoldUpSeen;            // where the reply thread was seen during it
    qint64 holdUpP99Ms = 0;
};

constexpr int kProbeMs = 2;

// whose a thread of this process is, by its id and the name /proc shows
QString threadGroup(qint64 tid, const QString &name)
{
    // the reply thread (the main one) and Qt's pools, where the station switches units and
    // lists the bus and attempts search their boot ports
    if (tid == qint64(QCoreApplication::applicationPid()) || name == QLatin1String("Thread (pooled)"))
        return QStringLiteral("tool");
    if (name == QLatin1String("emulated line") || name.startsWith(QLatin1String("umockdev"))
        || name == QLatin1String("hid replies"))
        return QStringLiteral("emulation");
    if (name == QLatin1String("hold-up watch"))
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

Figures measure(int ports, bool fast)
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
    auto station = std::make_unique<LineStation>(job, nullptr);

    // on the line's thread alone
    int serial = 0;
    QList<std::shared_ptr<emu::FamilyDevice>> units;
    const auto plugNew = [&](int hubPort) {
        if (!bus)
            return; // the measurement is over
        auto unit = std::make_shared<emu::FamilyDevice>(
            emu::profiledDevice(emu::DeviceProfile::Realistic, QStringLiteral("B-%1").arg(++serial)));
        units << unit;
        bus->plug(unit, hub, hubPort);
    };
    Figures figures;
    QObject::connect(station.get(), &LineStation::portFinished, [&](const PortResult &result) {
        ++figures.verdicts;
        figures.notPassed += result.verdict == PortVerdict::Passed ? 0 : 1;
        const QString position = result.position;
        const int hubPort = position.section(QLatin1Char('.'), -1).toInt();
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

    std::vector<qint64> gaps;
    gaps.reserve(kMeasureSeconds * 1000 / kProbeMs);
    QElapsedTimer gap;
    gap.start();
    ThreadSchedule gapStart = callingThreadSchedule();
    HoldUpWatch watch(QCoreApplication::applicationPid());
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    double probeCpuMs = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double probeStartMs = callingThreadCpuMs();
        const qint64 late = std::max<qint64>(0, gap.elapsed() - kProbeMs);
        const ThreadSchedule now = callingThreadSchedule();
        const QString seen = watch.tick();
        if (gaps.empty() || late > figures.longestHoldUpMs) {
            figures.longestHoldUpMs = late;
            figures.longestHoldUpSeen = seen;
            figures.longestHoldUpSchedule = {now.ranMs - gapStart.ranMs, now.waitedForCpuMs - gapStart.waitedForCpuMs};
        }
        gaps.push_back(late);
        gap.restart();
        gapStart = now;
        probeCpuMs += callingThreadCpuMs() - probeStartMs;
    });
    probe.start(kProbeMs);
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
    probe.stop();
    cpuSampler.stop();

    station.reset();
    line.run([&] {
        units.clear();
        bus.reset();
    });

    figures.perHour = figures.verdicts * 3600.0 / seconds;
    const QMap<QString, double> groups = cpu.byGroup(threadGroup);
    figures.toolCpuPerPort = (groups.value(QStringLiteral("tool")) - probeCpuMs / 1000) / seconds / ports;
    figures.emulationCpu = groups.value(QStringLiteral("emulation")) / seconds;
    figures.otherCpu = groups.value(QStringLiteral("other")) / seconds;
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        figures.holdUpP99Ms = gaps.at(gaps.size() * 99 / 100);
    }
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
    std::printf("%-9s %5s %8s %10s %9s %10s %14s %14s %16s %7s %11s %11s\n", "timing", "ports", "verdicts",
                "not passed", "per hour", "x one port", "tool CPU/port", "emulation CPU", "longest hold-up", "ran",
                "no CPU", "99% within");
    for (const bool fast : {false, true}) {
        double one = 0;
        for (const int ports : {1, 2, 4, 8}) {
            const Figures f = measure(ports, fast);
            if (ports == 1)
                one = f.perHour;
            std::printf("%-9s %5d %8d %10d %9.0f %10.1f %13.1f%% %13.0f%% %13lld ms %4.0f ms %8.0f ms %8lld ms\n", fast ? "fast" : "standard",
                        ports, f.verdicts, f.notPassed, f.perHour, one > 0 ? f.perHour / one : 0.0,
                        100.0 * f.toolCpuPerPort, 100.0 * f.emulationCpu, static_cast<long long>(f.longestHoldUpMs),
                        f.longestHoldUpSchedule.ranMs, f.longestHoldUpSchedule.waitedForCpuMs,
                        static_cast<long long>(f.holdUpP99Ms));
            if (!f.longestHoldUpSeen.isEmpty())
                std::printf("          the longest hold-up: the reply thread was seen %s\n",
                            qPrintable(f.longestHoldUpSeen));
            if (f.otherCpu > 0)
                std::printf("          CPU of threads neither the tool's nor the emulation's: %.1f%%\n",
                            100.0 * f.otherCpu);
            std::fflush(stdout);
        }
    }
    return 0;
}
