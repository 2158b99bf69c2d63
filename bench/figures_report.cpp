/*
 * Turns the measured figures of a benchmark run into a printed table and a JSON document; it
 * measures nothing and keeps no state between calls. Both forms work the same way: one value per
 * attempt is gathered into a vector, and spreadOf() reduces the vector to a median and extremes.
 * The table judges medians against the targets through verdict(), while the JSON carries the
 * figures and the targets without a verdict. Ratios whose divisor is not positive come out as 0,
 * and the history and repeat sections are left out when there is nothing to show.
 */
#include "figures_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

double cpuSeconds(const AttemptFigures &a)
{
    return a.userSeconds + a.systemSeconds;
}

// Wall time over the protocol floor, in attempt order: 4100 ms against a floor of 4000 ms gives
// 1.025. Without a positive floor every entry is 0, so the vector still has one entry per attempt.
QVector<double> ratios(const BenchFigures &f)
{
    QVector<double> out;
    for (const AttemptFigures &a : f.attempts)
        out << (f.floorMs > 0 ? a.wallMs / f.floorMs : 0);
    return out;
}

// CPU time as a fraction of wall time, with the seconds scaled to milliseconds first: 0.12 s in a
// 4000 ms attempt gives 0.03. The time of several threads adds up, so the fraction is of one core
// and can pass 1.
QVector<double> cpuShares(const BenchFigures &f)
{
    QVector<double> out;
    for (const AttemptFigures &a : f.attempts)
        out << (a.wallMs > 0 ? cpuSeconds(a) * 1000 / a.wallMs : 0);
    return out;
}

// Counts from the end of the second attempt, so what the first two add is not growth. Call it only
// when memoryKnown() holds: two unmeasured readings of -1 would subtract to 0 and pass for a met
// target.
qint64 residentGrowthKiB(const BenchFigures &f)
{
    return f.residentAfterLastKiB - f.residentAfterSecondKiB;
}

bool memoryKnown(const BenchFigures &f)
{
    return f.residentAfterSecondKiB >= 0 && f.residentAfterLastKiB >= 0;
}

// A cycle of 4000 ms gives 15 devices a minute; a cycle of 0, meaning no gap was measured, gives 0
// instead of a division by zero.
double perMinute(double cycleMs)
{
    return cycleMs > 0 ? 60000.0 / cycleMs : 0;
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// Negative sizes mark a reading that was not taken and print as a question mark; 1536 KiB prints
// as 1.5 MiB.
QString mib(qint64 kib)
{
    return kib < 0 ? QStringLiteral("?") : QString::number(double(kib) / 1024, 'f', 1) + QStringLiteral(" MiB");
}

// a row of the summary; without a target it carries no verdict
QString spreadRow(const QString &name, const Spread &s, int decimals, const QString &target = {},
                  bool met = true)
{
    // Negative widths align to the left and positive ones to the right, which keeps the columns
    // under the heading in figuresTable(). Trimming drops the padding left behind when there is no
    // target.
    return QStringLiteral("%1 %2 %3 %4 %5   %6 %7")
        .arg(name, -22)
        .arg(s.median, 9, 'f', decimals)
        .arg(s.mean, 9, 'f', decimals)
        .arg(s.min, 9, 'f', decimals)
        .arg(s.max, 9, 'f', decimals)
        .arg(target, -9)
        .arg(target.isEmpty() ? QString() : verdict(met))
        .trimmed() + QLatin1Char('\n');
}

// one value of every attempt
QVector<double> each(const BenchFigures &f, double AttemptFigures::*field)
{
    QVector<double> out;
    for (const AttemptFigures &a : f.attempts)
        out << a.*field;
    return out;
}

// the medians of reset-to-green with and without the history, and what the history adds
struct HistoryCost {
    double withMs = 0;
    double withoutMs = 0;
    double costMs() const { return withMs - withoutMs; }
};

// Subtracts nothing itself: the two medians come from separate sets of attempts, so costMs() is a
// difference of medians, not a median of paired differences. It can be negative when the runs
// without the history were slower.
HistoryCost historyCostOf(const BenchFigures &f)
{
    return {spreadOf(each(f, &AttemptFigures::resetToGreenMs)).median, spreadOf(f.resetToGreenWithoutHistoryMs).median};
}

QString historyCost(const BenchFigures &f)
{
    // Without this check the empty set would have a median of 0, and the whole reset-to-green time
    // would be charged to the history.
    if (f.resetToGreenWithoutHistoryMs.isEmpty())
        return {};
    const HistoryCost cost = historyCostOf(f);
    // Medians of 42 ms with and 38.5 ms without give a cost of 3.5 ms, which is under the 5 ms
    // target and reads as met. The comparison uses the unrounded cost, not the printed one.
    return QStringLiteral("  reset acknowledged to the green window (median): %1 ms with the history, %2 ms without; "
                          "the history adds %3 ms (target < %4 ms: %5)\n")
        .arg(cost.withMs, 0, 'f', 2)
        .arg(cost.withoutMs, 0, 'f', 2)
        .arg(cost.costMs(), 0, 'f', 2)
        .arg(kTargetHistoryCostMs, 0, 'f', 0)
        .arg(verdict(cost.costMs() < kTargetHistoryCostMs));
}

QString whereTimeGoes(const BenchFigures &f)
{
    // Each phase gets its own median, so the three rows need not add up to the median wall time. A
    // phase faster than its floor shows a negative excess.
    const auto row = [&f](const QString &what, double AttemptFigures::*field, double floorMs) {
        const double ms = spreadOf(each(f, field)).median;
        return QStringLiteral("  %1 %2 ms   floor %3 ms   over by %4 ms\n")
            .arg(what, -40)
            .arg(ms, 8, 'f', 1)
            .arg(floorMs, 5, 'f', 0)
            .arg(ms - floorMs, 6, 'f', 1);
    };
    QString text = QStringLiteral("\nwhere the time goes (median of the runs):\n");
    text += row(QStringLiteral("UpGrade to the device's first answer"), &AttemptFigures::toFirstAnswerMs,
                f.toFirstAnswerFloorMs);
    // The first reply starts this phase, so it holds one round trip fewer than there are replies:
    // 260 replies make 259.
    text += row(QStringLiteral("first answer to last (%1 round trips)").arg(f.acceptedReplies - 1),
                &AttemptFigures::exchangeMs, f.exchangeFloorMs);
    text += row(QStringLiteral("last answer to the verdict"), &AttemptFigures::toVerdictMs, f.toVerdictFloorMs);
    // The first two figures are medians over the attempts' own medians and percentiles, so one bad
    // attempt hardly moves them. The third takes the maximum instead, to keep the single slowest
    // round trip of the whole run visible.
    text += QStringLiteral("  one round trip: median %1 ms, 95th percentile %2 ms, largest %3 ms (floor %4 ms)\n")
                .arg(spreadOf(each(f, &AttemptFigures::roundTripMedianMs)).median, 0, 'f', 2)
                .arg(spreadOf(each(f, &AttemptFigures::roundTripP95Ms)).median, 0, 'f', 2)
                .arg(spreadOf(each(f, &AttemptFigures::roundTripMaxMs)).max, 0, 'f', 2)
                .arg(f.roundTripFloorMs, 0, 'f', 0);
    // This is the baseline for the round trip above: lateness that the bare timer also shows comes
    // from the event loop and not from the work done per reply.
    text += QStringLiteral("  the event loop's own %1 ms single-shot, chained with nothing else: median %2 ms\n")
                .arg(f.roundTripFloorMs, 0, 'f', 0)
                .arg(f.bareTimerMedianMs, 0, 'f', 2);
    // The subtraction is done per attempt, before the median is taken. The process and thread
    // times are separate readings, so a tiny negative difference is possible and is held at 0.
    QVector<double> others;
    for (const AttemptFigures &a : f.attempts)
        others << qMax(0.0, cpuSeconds(a) - a.guiThreadSeconds);
    text += QStringLiteral("  CPU per attempt: GUI thread (the window, and the emulated device's model and pumps) "
                           "%1 s; other threads (umockdev's worker, which carries out the calls on the emulated "
                           "port, and the HID reply writer) %2 s\n")
                .arg(spreadOf(each(f, &AttemptFigures::guiThreadSeconds)).median, 0, 'f', 3)
                .arg(spreadOf(others).median, 0, 'f', 3);
    text += historyCost(f);
    return text;
}

} // namespace

// Takes its argument by value because it sorts it; callers' vectors keep their attempt order.
Spread spreadOf(QVector<double> values)
{
    // An empty vector has no first or last element and would divide the sum by zero, so it returns
    // the all-zero Spread.
    if (values.isEmpty())
        return {};
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5. An odd count takes the
    // middle one.
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    // Ranks count from 1, hence the subtraction when indexing. For 30 values 0.95 * 30 is 28.5,
    // rounded up to rank 29, index 28; with fewer than 20 values the rank is the last one, so p95
    // equals the maximum.
    const int p95Rank = qBound(1, int(std::ceil(0.95 * n)), n);
    return {median, mean, values.first(), values.last(), values[p95Rank - 1]};
}

QString figuresTable(const BenchFigures &f)
{
    QString text;
    QTextStream out(&text);
    out << QStringLiteral("attempt: %1 KiB ordinary image with All Erase, %2 blocks, %3 accepted replies; "
                          "protocol floor %4 ms\n")
               .arg(f.imageBytes / 1024)
               .arg(f.blockTotal)
               .arg(f.acceptedReplies)
               .arg(f.floorMs, 0, 'f', 0);
    // This breakdown is fixed text, not computed from the figures, so it has to be kept in step
    // with whatever makes up floorMs.
    out << QStringLiteral("(floor: first 100 ms port tick + first 10 ms handshake tick + 10 ms examination "
                          "delay per accepted reply + 1000 ms before the verdict)\n");
    out << QStringLiteral("note: the emulated device runs in this process; its CPU time is counted in "
                          "every attempt's CPU figures\n\n");

    out << QStringLiteral("  run   wall ms  wall/floor   CPU s (user + sys)     CPU/wall   resident KiB   "
                          "heap in use / held KiB\n");
    for (int i = 0; i < f.attempts.size(); ++i) {
        const AttemptFigures &a = f.attempts[i];
        // Multiplying by 100000 does two conversions at once, seconds to milliseconds and fraction
        // to percent: 0.12 s in 4000 ms prints as 3.00. The widths follow the heading above.
        out << QStringLiteral("%1 %2 %3   %4 (%5 + %6) %7 % %8 %9 / %10\n")
                   .arg(i + 1, 5)
                   .arg(a.wallMs, 9, 'f', 1)
                   .arg(f.floorMs > 0 ? a.wallMs / f.floorMs : 0, 11, 'f', 3)
                   .arg(cpuSeconds(a), 7, 'f', 3)
                   .arg(a.userSeconds, 0, 'f', 3)
                   .arg(a.systemSeconds, 0, 'f', 3)
                   .arg(a.wallMs > 0 ? cpuSeconds(a) * 100000 / a.wallMs : 0, 7, 'f', 2)
                   .arg(a.residentKiB, 14)
                   .arg(a.heapKiB, 12)
                   .arg(a.heapHeldKiB);
    }

    QVector<double> walls;
    for (const AttemptFigures &a : f.attempts)
        walls << a.wallMs;
    const Spread ratio = spreadOf(ratios(f));
    // The shares are fractions, while this row and its target are in percent.
    QVector<double> sharePercent;
    for (double share : cpuShares(f))
        sharePercent << share * 100;
    const Spread share = spreadOf(sharePercent);

    out << QStringLiteral("\n%1 %2 %3 %4 %5   %6 %7\n")
               .arg(QString(), -22)
               .arg(QStringLiteral("median"), 9)
               .arg(QStringLiteral("mean"), 9)
               .arg(QStringLiteral("min"), 9)
               .arg(QStringLiteral("max"), 9)
               .arg(QStringLiteral("target"), -9)
               .arg(QStringLiteral("(on the median)"));
    out << spreadRow(QStringLiteral("wall ms"), spreadOf(walls), 1);
    // The target text is a literal beside the constant that decides the verdict; change both
    // together. The unrounded median is compared, so 1.0504 prints as 1.050 and still misses.
    out << spreadRow(QStringLiteral("wall / floor"), ratio, 3, QStringLiteral("<= 1.05"),
                     ratio.median <= kTargetWallToFloor);
    out << spreadRow(QStringLiteral("CPU % of wall"), share, 2, QStringLiteral("< 5 %"),
                     share.median < kTargetCpuShare * 100);

    out << whereTimeGoes(f);

    // Growth and its verdict appear only when both readings exist. The heap figure is also counted
    // from the second attempt, index 1, so it needs at least two attempts.
    out << QStringLiteral("\nresident: after attempt 2 %1, after attempt %2 %3, growth %4 KiB "
                          "(target <= 1024 KiB: %5); peak %6; C heap in use grew %7 KiB\n")
               .arg(mib(f.residentAfterSecondKiB))
               .arg(f.attempts.size())
               .arg(mib(f.residentAfterLastKiB))
               .arg(memoryKnown(f) ? QString::number(residentGrowthKiB(f)) : QStringLiteral("?"))
               .arg(memoryKnown(f) ? verdict(residentGrowthKiB(f) <= kTargetResidentGrowthKiB)
                                   : QStringLiteral("not measured"))
               .arg(mib(f.peakResidentKiB))
               .arg(f.attempts.size() >= 2 ? QString::number(f.attempts.last().heapKiB - f.attempts[1].heapKiB)
                                           : QStringLiteral("?"));

    const RepeatFigures &r = f.repeat;
    // Zero devices means there is no repeat run to report, and the section is dropped.
    if (r.devices > 0) {
        out << QStringLiteral("repeat mode, line of %1 devices: %2 ms from Scan to the last verdict, floor %3 ms "
                              "(ratio %4)\n")
                   .arg(r.devices)
                   .arg(r.elapsedMs, 0, 'f', 0)
                   .arg(r.elapsedFloorMs, 0, 'f', 0)
                   .arg(r.elapsedFloorMs > 0 ? r.elapsedMs / r.elapsedFloorMs : 0, 0, 'f', 3);
        // one device gives no verdict-to-verdict gap
        if (r.cycleMs > 0) {
            out << QStringLiteral("  %1 devices/min (%2 ms verdict to verdict); the scan delays allow at most "
                                  "%3 devices/min (%4 ms)\n")
                       .arg(perMinute(r.cycleMs), 0, 'f', 2)
                       .arg(r.cycleMs, 0, 'f', 0)
                       .arg(perMinute(r.cycleFloorMs), 0, 'f', 2)
                       .arg(r.cycleFloorMs, 0, 'f', 0);
        }
    }
    return text;
}

QByteArray figuresJson(const BenchFigures &f)
{
    QJsonArray attempts;
    for (const AttemptFigures &a : f.attempts)
        attempts.append(QJsonObject{{"wall_ms", a.wallMs},
                                    {"wall_to_floor", f.floorMs > 0 ? a.wallMs / f.floorMs : 0},
                                    {"cpu_user_s", a.userSeconds},
                                    {"cpu_system_s", a.systemSeconds},
                                    {"cpu_gui_thread_s", a.guiThreadSeconds},
                                    {"resident_kib", double(a.residentKiB)},
                                    {"heap_in_use_kib", double(a.heapKiB)},
                                    {"heap_held_kib", double(a.heapHeldKiB)},
                                    {"cpu_share", a.wallMs > 0 ? cpuSeconds(a) * 1000 / a.wallMs : 0},
                                    {"to_first_answer_ms", a.toFirstAnswerMs},
                                    {"exchange_ms", a.exchangeMs},
                                    {"to_verdict_ms", a.toVerdictMs},
                                    {"round_trip_median_ms", a.roundTripMedianMs},
                                    {"round_trip_p95_ms", a.roundTripP95Ms},
                                    {"round_trip_max_ms", a.roundTripMaxMs},
                                    {"reset_to_green_ms", a.resetToGreenMs}});
    const Spread ratio = spreadOf(ratios(f));
    // Stays a fraction here, matching cpu_share_max in the targets; only the printed table uses
    // percent.
    const Spread share = spreadOf(cpuShares(f));
    // Sizes are passed as double, which holds whole KiB counts exactly up to 2^53. Readings not
    // taken stay -1 here, so a consumer has to check for that before subtracting.
    QJsonObject root{
        {"image_bytes", f.imageBytes},
        {"block_total", f.blockTotal},
        {"accepted_replies", f.acceptedReplies},
        {"floor_ms", f.floorMs},
        {"floor_parts_ms", QJsonObject{{"to_first_answer", f.toFirstAnswerFloorMs},
                                       {"exchange", f.exchangeFloorMs},
                                       {"to_verdict", f.toVerdictFloorMs},
                                       {"round_trip", f.roundTripFloorMs}}},
        {"bare_timer_median_ms", f.bareTimerMedianMs},
        {"attempts", attempts},
        {"wall_to_floor_median", ratio.median},
        {"wall_to_floor_max", ratio.max},
        {"cpu_share_median", share.median},
        {"cpu_share_max", share.max},
        {"cpu_includes_emulated_device", true},
        {"peak_resident_kib", double(f.peakResidentKiB)},
        {"resident_after_attempt_2_kib", double(f.residentAfterSecondKiB)},
        {"resident_after_last_attempt_kib", double(f.residentAfterLastKiB)},
        {"targets", QJsonObject{{"wall_to_floor_max", kTargetWallToFloor},
                                {"cpu_share_max", kTargetCpuShare},
                                {"resident_growth_kib_max", double(kTargetResidentGrowthKiB)}}},
    };
    // The key is absent, not zero, when no attempts ran without the history.
    if (!f.resetToGreenWithoutHistoryMs.isEmpty()) {
        const HistoryCost cost = historyCostOf(f);
        root.insert("reset_to_green_median_ms", QJsonObject{{"with_history", cost.withMs},
                                                           {"without_history", cost.withoutMs},
                                                           {"history_cost", cost.costMs()},
                                                           {"history_cost_max", kTargetHistoryCostMs}});
    }
    // With a single device cycle_ms is 0 and so is devices_per_minute, while the table leaves that
    // line out.
    if (f.repeat.devices > 0)
        root.insert("repeat", QJsonObject{{"devices", f.repeat.devices},
                                          {"elapsed_ms", f.repeat.elapsedMs},
                                          {"elapsed_floor_ms", f.repeat.elapsedFloorMs},
                                          {"cycle_ms", f.repeat.cycleMs},
                                          {"cycle_floor_ms", f.repeat.cycleFloorMs},
                                          {"devices_per_minute", perMinute(f.repeat.cycleMs)},
                                          {"devices_per_minute_ceiling", perMinute(f.repeat.cycleFloorMs)}});
    return QJsonDocument(root).toJson();
}
