/*
 * Reduces each run to medians with summaryOf, then lays the runs out as a text table or a JSON
 * array. The table goes device by device: a row for each timing present and, when both are, a
 * ratio row of fast over standard plus lines saying whether the targets are met, gathered in a
 * list and printed after the table. The JSON has one object per run and neither ratios nor
 * targets.
 */
#include "mode_comparison.h"

#include <QJsonObject>
#include <QTextStream>

namespace {

// The first match wins, so a second run of the same device and timing stays out of the table,
// though the JSON lists it; null means there is none.
const ModeRun *find(const QVector<ModeRun> &runs, const QString &device, bool fast)
{
    for (const ModeRun &run : runs) {
        if (run.device == device && run.fast == fast)
            return &run;
    }
    return nullptr;
}

// Keeps the order in which devices first appear, which becomes the order of the table.
QStringList devicesOf(const QVector<ModeRun> &runs)
{
    QStringList devices;
    for (const ModeRun &run : runs) {
        if (!devices.contains(run.device))
            devices << run.device;
    }
    return devices;
}

QString mode(bool fast)
{
    return fast ? QStringLiteral("fast") : QStringLiteral("standard");
}

QString met(bool yes)
{
    return yes ? QStringLiteral("met") : QStringLiteral("MISSED");
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

// A negative width pads on the right, so names are left-aligned and figures right-aligned; the
// widths have to match those of the heading and ratio rows.
QString row(const QString &device, const QString &what, const ModeSummary &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
        .arg(device, -10)
        .arg(what, -11)
        .arg(s.wallMs, 9, 'f', 1)
        .arg(s.transferKiBps, 15, 'f', 1)
        .arg(s.cpuShare * 100, 13, 'f', 1)
        .arg(s.transferCpuShare * 100, 14, 'f', 1)
        .arg(s.devicesPerMinute > 0 ? QString::number(s.devicesPerMinute, 'f', 2) : QStringLiteral("-"), 12);
}

} // namespace

ModeSummary summaryOf(const BenchFigures &f)
{
    QVector<double> walls, rates, shares, transferShares;
    for (const AttemptFigures &a : f.attempts) {
        walls << a.wallMs;
        // A block is 1 KiB, so 60 blocks in 200 ms make 60 * 1000 / 200 = 300 KiB/s. An attempt
        // without a transfer time enters as 0 and still counts in the median.
        rates << (a.transferMs > 0 ? f.blockTotal * 1000.0 / a.transferMs : 0);
        // CPU seconds become milliseconds before the division: 0.03 s over 150 ms of wall time is
        // a share of 0.2.
        shares << (a.wallMs > 0 ? (a.userSeconds + a.systemSeconds) * 1000 / a.wallMs : 0);
        transferShares << (a.transferMs > 0 ? a.transferCpuSeconds * 1000 / a.transferMs : 0);
    }
    ModeSummary s;
    // Each median is taken by itself, so the values of one summary may come from different
    // attempts.
    s.wallMs = spreadOf(walls).median;
    s.transferKiBps = spreadOf(rates).median;
    s.cpuShare = spreadOf(shares).median;
    s.transferCpuShare = spreadOf(transferShares).median;
    // A cycle of 5000 ms makes 12 devices a minute; 0 stands for no line run and prints as a dash.
    s.devicesPerMinute = f.repeat.cycleMs > 0 ? 60000.0 / f.repeat.cycleMs : 0;
    return s;
}

QString comparisonTable(const QVector<ModeRun> &runs)
{
    QString text;
    QTextStream out(&text);
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("device"), -10)
               .arg(QStringLiteral("timing"), -11)
               .arg(QStringLiteral("wall ms"), 9)
               .arg(QStringLiteral("transfer KiB/s"), 15)
               .arg(QStringLiteral("CPU % attempt"), 13)
               .arg(QStringLiteral("CPU % transfer"), 14)
               .arg(QStringLiteral("devices/min"), 12);
    QStringList targets;
    for (const QString &device : devicesOf(runs)) {
        const ModeRun *standard = find(runs, device, false);
        const ModeRun *fast = find(runs, device, true);
        for (const ModeRun *run : {standard, fast}) {
            if (run)
                out << row(device, mode(run->fast), summaryOf(run->figures));
        }
        // With one timing missing, the device keeps its single row but gets no ratio or targets.
        if (!standard || !fast)
            continue;
        const ModeSummary s = summaryOf(standard->figures);
        const ModeSummary f = summaryOf(fast->figures);
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(device, -10)
                   .arg(QStringLiteral("ratio"), -11)
                   .arg(ratio(f.wallMs, s.wallMs), 9, 'f', 3)
                   .arg(ratio(f.transferKiBps, s.transferKiBps), 15, 'f', 2)
                   .arg(QString(), 13)
                   .arg(QString(), 14)
                   .arg(s.devicesPerMinute > 0 ? QString::number(ratio(f.devicesPerMinute, s.devicesPerMinute), 'f', 2)
                                               : QStringLiteral("-"),
                        12);
        // For times lower is better: 1200 ms against 4000 ms is 0.300 and meets the limit of a
        // third.
        targets << QStringLiteral("  %1: attempt fast/standard %2 (target <= 0.333): %3")
                       .arg(device)
                       .arg(ratio(f.wallMs, s.wallMs), 0, 'f', 3)
                       .arg(met(ratio(f.wallMs, s.wallMs) <= kTargetFastWallRatio));
        // Needs a line run in both timings; here higher is better, so 12 against 5 devices a
        // minute gives 2.40 and meets the target.
        if (s.devicesPerMinute > 0 && f.devicesPerMinute > 0) {
            const double lineRatio = ratio(f.devicesPerMinute, s.devicesPerMinute);
            targets << QStringLiteral("  %1: devices/min fast/standard %2 (target >= 2): %3")
                           .arg(device)
                           .arg(lineRatio, 0, 'f', 2)
                           .arg(met(lineRatio >= kTargetFastLineRatio));
        }
        if (device == QLatin1String("instant")) {
            targets << QStringLiteral("  instant: fast transfer %1 KiB/s (target >= 300): %2")
                           .arg(f.transferKiBps, 0, 'f', 1)
                           .arg(met(f.transferKiBps >= kTargetFastTransferKiBps));
            // Shown in percent but compared as a fraction: 0.2 prints as 20.0 and is within 0.25.
            targets << QStringLiteral("  instant: fast CPU while transferring %1 % of one core (target <= 25 %): %2")
                           .arg(f.transferCpuShare * 100, 0, 'f', 1)
                           .arg(met(f.transferCpuShare <= kTargetFastTransferCpuShare));
        }
    }
    out << QStringLiteral("(medians; transfer: 1 KiB per round trip from block 0 to the end frame; CPU of the "
                          "whole process, the emulated device included, per second of wall time)\n");
    if (!targets.isEmpty())
        out << QStringLiteral("targets of the fast timing:\n") << targets.join(QLatin1Char('\n')) << '\n';
    return text;
}

QJsonArray comparisonJson(const QVector<ModeRun> &runs)
{
    QJsonArray array;
    for (const ModeRun &run : runs) {
        const ModeSummary s = summaryOf(run.figures);
        array.append(QJsonObject{{"device", run.device},
                                 {"timing", mode(run.fast)},
                                 {"wall_ms", s.wallMs},
                                 {"transfer_kib_per_s", s.transferKiBps},
                                 {"cpu_share", s.cpuShare},
                                 {"transfer_cpu_share", s.transferCpuShare},
                                 {"devices_per_minute", s.devicesPerMinute}});
    }
    return array;
}
