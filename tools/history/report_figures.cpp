#include "report_figures.h"

#include "summary_figures.h"

#include <cmath>

namespace {

constexpr int kHourlyUpToHours = 72;
constexpr int kDurationBins = 10;

bool reachedDevice(const AttemptRow &row)
{
    return row.result != kResultNotStarted;
}

QVector<YieldBucket> yieldBuckets(const QVector<AttemptRow> &rows, const QDateTime &since,
                                  const QDateTime &until, int bucketHours)
{
    const qint64 bucketSeconds = qint64(bucketHours) * 3600;
    // buckets start on whole hours (whole days) in UTC
    const qint64 first = since.toSecsSinceEpoch() / bucketSeconds * bucketSeconds;
    const qint64 last = until.toSecsSinceEpoch();
    QVector<YieldBucket> buckets;
    for (qint64 start = first; start <= last; start += bucketSeconds)
        buckets.append({QDateTime::fromSecsSinceEpoch(start, Qt::UTC), 0, 0});
    for (const AttemptRow &row : rows) {
        if (!reachedDevice(row) || !row.startedUtc.isValid())
            continue;
        const qint64 index = (row.startedUtc.toSecsSinceEpoch() - first) / bucketSeconds;
        if (index < 0 || index >= buckets.size())
            continue;
        if (row.result == kResultSuccess)
            ++buckets[int(index)].passed;
        else
            ++buckets[int(index)].failed;
    }
    return buckets;
}

QVector<ParetoBar> paretoBars(const QVector<AttemptRow> &rows)
{
    const SummaryFigures summary = summarize(rows);
    int total = 0;
    for (const auto &step : summary.failuresByStep)
        total += step.failures;
    QVector<ParetoBar> bars;
    int running = 0;
    for (const auto &step : summary.failuresByStep) {
        running += step.failures;
        bars.append({step.step, step.name, step.failures, total ? double(running) / total : 0});
    }
    return bars;
}

QVector<DurationBin> durationBins(const QVector<AttemptRow> &rows)
{
    double longest = 0;
    for (const AttemptRow &row : rows) {
        if (reachedDevice(row))
            longest = std::max(longest, row.durationMs / 1000.0);
    }
    const double width = durationBinWidth(longest, kDurationBins);
    const int count = std::max(1, int(std::floor(longest / width)) + 1);
    QVector<DurationBin> bins;
    for (int i = 0; i < count; ++i)
        bins.append({i * width, (i + 1) * width, 0});
    for (const AttemptRow &row : rows) {
        if (reachedDevice(row))
            ++bins[std::min(count - 1, int(std::floor(row.durationMs / 1000.0 / width)))].attempts;
    }
    return bins;
}

} // namespace

double durationBinWidth(double longestSeconds, int bins)
{
    const double raw = longestSeconds / std::max(1, bins);
    for (const double width : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        if (raw <= width)
            return width;
    }
    return std::ceil(raw / 600.0) * 600.0;
}

ReportFigures reportFigures(const QVector<AttemptRow> &rows, const QDateTime &since, const QDateTime &until)
{
    ReportFigures figures;
    QDateTime from = since;
    QDateTime to = until;
    if (since.secsTo(until) > qint64(kHourlyUpToHours) * 3600) {
        // a long period: days, from the first attempt to the last
        figures.bucketHours = 24;
        QDateTime first, last;
        for (const AttemptRow &row : rows) {
            if (!row.startedUtc.isValid())
                continue;
            if (!first.isValid() || row.startedUtc < first)
                first = row.startedUtc;
            if (!last.isValid() || row.startedUtc > last)
                last = row.startedUtc;
        }
        if (first.isValid()) {
            from = std::max(from, first);
            to = std::min(to, last);
        }
    }
    figures.yield = yieldBuckets(rows, from, to, figures.bucketHours);
    figures.pareto = paretoBars(rows);
    figures.durations = durationBins(rows);
    return figures;
}
