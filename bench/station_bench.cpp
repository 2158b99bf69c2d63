// The line station at 1, 2, 4, 8 and 16 ports, in both timings: the unmodified
// firmware-line-station in a process of its own, against boot-emulated-line in another, so that
// the tool's CPU and the emulation's are measured apart and the emulation's stalls never run
// on the tool's threads. Each port gets a new realistic unit once its last one is back flashed.
// Then one port flooding garbage beside healthy ones. Reports figures only; it never fails on
// speed.
//
// How long the tool held a reply up is timed from outside, by the emulated units: from a
// reply's last byte to the tool's next command. Its median is the tool's own wait after a
// reply (the timing's examination delay); what lies above it is time the reply waited for
// the tool (or the line's own process was late to see the command).
//
// Besides the table: the station's system calls per flashed unit (a separate short run at 8
// standard ports, strace -c -f joining the station once it is at work; its slowness touches
// no other figure), its CPU
// while 16 passed units rest on their ports, and the median time from a unit put on a free
// port to its switch report, by the emulated line's clock (from the 8-port standard run).
//
//   bench_station [--quick] [--seconds S] [--ports 1,2,4,8,16,24] [--no-flood] [--no-extras | --extras-only]
//                 [--station-program PATH]   (another build's station, to compare)
//   bench_station --web [--seconds S]
// --web: 8 ports in the standard timing, without and with the web face followed by 50 viewers
// of its event stream and a /metrics scrape every second: how much the viewers change the pace.

#include "station_run.h"

#include <QCoreApplication>
#include <QMap>
#include <QStringList>

#include <cstdio>

namespace {

struct Options {
    QList<int> ports{1, 2, 4, 8, 16, 24};
    int seconds = 30;
    int floodPorts = 8;
    bool web = false;
    bool extras = true;
    bool table = true;
    QString program;
};

constexpr int kSyscallPorts = 8;
constexpr int kSyscallSeconds = 20;
constexpr int kRestingPorts = 16;
constexpr int kRestingSeconds = 10;

bool parse(const QStringList &arguments, Options *options)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString name = arguments.at(i);
        if (name == QLatin1String("--quick")) {
            options->ports = {1, 8};
            options->seconds = 25;
        } else if (name == QLatin1String("--web")) {
            options->web = true;
        } else if (name == QLatin1String("--no-flood")) {
            options->floodPorts = 0;
        } else if (name == QLatin1String("--no-extras")) {
            options->extras = false;
        } else if (name == QLatin1String("--extras-only")) {
            options->table = false;
        } else if (name == QLatin1String("--station-program") && i + 1 < arguments.size()) {
            options->program = arguments.at(++i);
        } else if (name == QLatin1String("--seconds") && i + 1 < arguments.size()) {
            bool ok = false;
            options->seconds = arguments.at(++i).toInt(&ok);
            if (!ok || options->seconds < 5) {
                std::fprintf(stderr, "bench_station: --seconds: expected 5 or more\n");
                return false;
            }
        } else if (name == QLatin1String("--ports") && i + 1 < arguments.size()) {
            options->ports.clear();
            for (const QString &count : arguments.at(++i).split(QLatin1Char(','))) {
                bool ok = false;
                const int ports = count.toInt(&ok);
                if (!ok || ports < 1 || ports > 31) {
                    std::fprintf(stderr, "bench_station: --ports: expected counts from 1 to 31, as 1,2,8\n");
                    return false;
                }
                options->ports << ports;
            }
        } else {
            std::fprintf(stderr, "usage: bench_station [--quick] [--seconds S] [--ports 1,2,4,8,16,24] [--no-flood] "
                                 "[--no-extras | --extras-only] [--station-program PATH]\n");
            return false;
        }
    }
    return true;
}

void printHeader()
{
    std::printf("%-9s %5s %7s %8s %10s %10s %10s %13s %10s %9s %16s %10s %8s %11s\n", "timing", "ports", "flashed",
                "verdicts", "not passed", "per minute", "x one port", "tool CPU/port", "CPU s/unit", "line CPU",
                "longest hold-up", "99% within", "median", "load");
}

void printRow(const char *timing, int ports, const StationFigures &f, double one)
{
    if (!f.ok) {
        std::printf("%-9s %5d  no figure: %s\n", timing, ports, qPrintable(f.error));
        return;
    }
    std::printf("%-9s %5d %7d %8d %10d %10.1f %10.1f %12.2f%% %10.3f %8.0f%% %13.1f ms %7.1f ms %5.1f ms %5.1f-%.1f\n",
                timing, ports, f.flashed, f.verdicts, f.notPassed, f.perMinute, one > 0 ? f.perMinute / one : 0.0,
                100.0 * f.toolCpuPerPort, f.cpuPerUnit, 100.0 * f.lineCpu, f.longestHoldUpMs, f.p99HoldUpMs, f.medianTurnaroundMs,
                f.loadBefore, f.loadAfter);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(QCoreApplication::arguments().mid(1), &options))
        return 2;

    std::printf("the station against the emulated line in a process of its own: realistic units, a 6000-byte "
                "image, %d s per figure\n", options.seconds);
    printHeader();
    if (options.web) {
        constexpr int kPorts = 8;
        constexpr int kViewers = 50;
        const StationFigures alone = measureStation({kPorts, false, 0, options.seconds});
        printRow("standard", kPorts, alone, 0);
        const StationFigures watched = measureStation({kPorts, false, 0, options.seconds, kViewers});
        std::printf("%-9s %5d  with its web face, %d event-stream viewers and a /metrics scrape a second:\n", "standard",
                    kPorts, kViewers);
        printRow("standard", kPorts, watched, 0);
        if (alone.ok && watched.ok && alone.perMinute > 0)
            std::printf("\nthe viewers change the station's pace at %d ports by %+.1f %%\n", kPorts,
                        100.0 * (watched.perMinute - alone.perMinute) / alone.perMinute);
        return 0;
    }
    QMap<QString, double> ratios; // "8/1" or "fast 8/1" -> ratio
    QStringList order;
    QStringList extras; // the lines after the ratios
    for (const bool fast : {false, true}) {
        if (!options.table)
            break;
        const char *timing = fast ? "fast" : "standard";
        double one = 0;
        for (const int ports : qAsConst(options.ports)) {
            StationSetup setup{ports, fast, 0, options.seconds};
            setup.program = options.program;
            const StationFigures f = measureStation(setup);
            if (ports == 1 && f.ok)
                one = f.perMinute;
            printRow(timing, ports, f, one);
            if (!fast && ports == kSyscallPorts && f.ok) {
                extras << QStringLiteral("station CPU per unit: %1 s").arg(f.cpuPerUnit, 0, 'f', 3);
                extras << QStringLiteral("station plug to switch: %1 ms").arg(f.plugToSwitchMs, 0, 'f', 1);
            }
            if (ports > 1 && one > 0 && f.ok && f.perMinute > 0) {
                const QString key = QStringLiteral("%1%2/1").arg(fast ? "fast " : "").arg(ports);
                ratios.insert(key, f.perMinute / one);
                order << key;
            }
        }
        // one port floods garbage: what it costs the healthy ports beside it
        if (options.floodPorts == 0)
            continue;
        StationSetup floodSetup{options.floodPorts, fast, options.floodPorts, options.seconds};
        floodSetup.program = options.program;
        const StationFigures flood = measureStation(floodSetup);
        std::printf("%-9s %5d  with port %d flooding (its units are left out of the figures):\n", timing,
                    options.floodPorts, options.floodPorts);
        printRow(timing, options.floodPorts, flood, one);
    }
    if (options.extras) {
        StationSetup syscalls{kSyscallPorts, false, 0, kSyscallSeconds};
        syscalls.program = options.program;
        syscalls.countSyscalls = true;
        const StationFigures counted = measureStation(syscalls);
        if (counted.ok && counted.flashed > 0 && counted.syscalls > 0)
            extras << QStringLiteral("station system calls per unit: %1 (%2 calls, %3 units, under strace, load %4-%5)")
                          .arg(counted.syscalls / counted.flashed).arg(counted.syscalls).arg(counted.flashed)
                          .arg(counted.loadBefore, 0, 'f', 1).arg(counted.loadAfter, 0, 'f', 1);
        else
            extras << QStringLiteral("station system calls per unit: no figure (%1)")
                          .arg(counted.ok ? QStringLiteral("nothing counted; is strace installed?") : counted.error);
        StationSetup resting{kRestingPorts, false, 0, kRestingSeconds};
        resting.program = options.program;
        resting.resting = true;
        const StationFigures rest = measureStation(resting);
        if (rest.ok)
            extras << QStringLiteral("station idle: %1 % (%2 passed units resting, load %3-%4)")
                          .arg(100.0 * rest.cpuSeconds / kRestingSeconds, 0, 'f', 2).arg(kRestingPorts)
                          .arg(rest.loadBefore, 0, 'f', 1).arg(rest.loadAfter, 0, 'f', 1);
        else
            extras << QStringLiteral("station idle: no figure (%1)").arg(rest.error);
    }
    std::printf("\n");
    for (const QString &key : qAsConst(order))
        std::printf("station ratio %s: %.1f\n", qPrintable(key), ratios.value(key));
    for (const QString &line : qAsConst(extras))
        std::printf("%s\n", qPrintable(line));
    return 0;
}
