// The station on an emulated hub of realistic units: devices per hour on 1, 2, 4 and 8 ports,
// in both timings. Each port gets a new unit as soon as its last one has its verdict. Reports
// figures only; it never fails on speed.
//
// The emulated units live in this process, so the CPU figure is the tool's and the emulation's
// together. The longest hold-up is the longest gap of the thread that handles every port's
// replies (a 2 ms timer that came late), which bounds how long any reply waited for it.

#include "process_usage.h"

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
#include <cstdio>
#include <memory>

namespace {

constexpr int kMeasureSeconds = 25;

struct Figures {
    int verdicts = 0;
    int notPassed = 0; // failed, or did not restart
    double perHour = 0;
    double cpuPerPort = 0; // CPU seconds per wall second, per port
    qint64 longestHoldUpMs = 0;
};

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
    emu::UsbBus bus;
    const int hub = bus.addHub(ports);
    StationJob job;
    job.ports = PortPattern::parse({QStringLiteral("1-%1.*").arg(hub)});
    job.homeVendor = 0x7a3c;
    const QByteArray image = benchImage();
    job.image = AttemptImage{image, blockCount(image.size()), false};
    job.timing = lineTiming(fast);
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    LineStation station(job, nullptr);

    int serial = 0;
    QList<std::shared_ptr<emu::FamilyDevice>> units;
    const auto plugNew = [&](int hubPort) {
        auto unit = std::make_shared<emu::FamilyDevice>(
            emu::profiledDevice(emu::DeviceProfile::Realistic, QStringLiteral("B-%1").arg(++serial)));
        units << unit;
        bus.plug(unit, hub, hubPort);
    };
    Figures figures;
    QObject::connect(&station, &LineStation::portFinished, [&](const PortResult &result) {
        ++figures.verdicts;
        figures.notPassed += result.verdict == PortVerdict::Passed ? 0 : 1;
        const int hubPort = result.position.section(QLatin1Char('.'), -1).toInt();
        // the operator takes the unit off and puts the next one on
        for (const auto &unit : units) {
            if (bus.isPlugged(unit.get()) && bus.position(unit.get()) == result.position)
                bus.unplug(unit.get());
        }
        QTimer::singleShot(50, [&plugNew, hubPort] { plugNew(hubPort); });
    });
    for (int port = 1; port <= ports; ++port)
        plugNew(port);

    QElapsedTimer gap;
    gap.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        figures.longestHoldUpMs = qMax(figures.longestHoldUpMs, gap.elapsed() - 2);
        gap.restart();
    });
    probe.start(2);
    const CpuTimes before = processCpuTimes();
    QElapsedTimer wall;
    wall.start();
    station.start();
    QTimer::singleShot(kMeasureSeconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    const double seconds = wall.elapsed() / 1000.0;
    figures.perHour = figures.verdicts * 3600.0 / seconds;
    figures.cpuPerPort = (processCpuTimes() - before).total() / seconds / ports;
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
    std::printf("station, realistic units, %d s per figure\n", kMeasureSeconds);
    std::printf("%-9s %5s %8s %10s %10s %14s %18s\n", "timing", "ports", "verdicts", "not passed", "per hour",
                "CPU per port", "longest hold-up");
    for (const bool fast : {false, true}) {
        double one = 0;
        for (const int ports : {1, 2, 4, 8}) {
            const Figures f = measure(ports, fast);
            if (ports == 1)
                one = f.perHour;
            std::printf("%-9s %5d %8d %10d %10.0f %13.0f%% %15lld ms   (x%.1f of one port)\n",
                        fast ? "fast" : "standard", ports, f.verdicts, f.notPassed, f.perHour, 100.0 * f.cpuPerPort, static_cast<long long>(f.longestHoldUpMs),
                        one > 0 ? f.perHour / one : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
