/*
 * Works out the numbers behind the three charts. The yield and the durations are counted by SQL
 * grouping, so that single records are not fetched, while the Pareto bars are derived from the
 * summary already at hand. Yield buckets and duration bins are laid out empty first and filled
 * from the query afterwards, which leaves a zero entry where nothing happened and keeps the axis
 * without gaps. reportFigures picks the bucket size and the span, then calls the three helpers,
 * which do not depend on each other.
 */
#include "report_figures.h"

#include "attempt_row.h"
#include "history_source.h"

#include <QSqlQuery>
#include <cmath>

namespace {

constexpr int kHourlyUpToHours = 72;
constexpr int kDurationBins = 10;

// the attempts that reached a device: not those never started, nor the units the factory refused
const QString kStarted = QStringLiteral("result NOT IN ('not started', 'refused')");

// A NULL gives an empty text; the callers test the result with isValid().
QDateTime timeOf(const QVariant &text)
{
    return timeFromIsoUtc(text.toString());
}

// the first and the last start of the period's records
void startSpan(HistoryDatabase &db, const SqlCondition &where, QDateTime *first, QDateTime *last)
{
    // An aggregate without GROUP BY returns one row even when no record matches, with NULL in both
    // columns. So next() succeeding does not mean that there were attempts.
    QSqlQuery q = db.run(QStringLiteral("SELECT %1, %2 FROM attempts WHERE %3")
                             .arg(db.timeText(QStringLiteral("min(started_at)")),
                                  db.timeText(QStringLiteral("max(started_at)")), where.sql()),
                         where.values);
    if (q.next()) {
        *first = timeOf(q.value(0));
        *last = timeOf(q.value(1));
    }
}

QVector<YieldBucket> yieldBuckets(HistoryDatabase &db, const SqlCondition &where, const QDateTime &since,
                                  const QDateTime &until, int bucketHours)
{
    // Rounding down puts the first bucket at or before `since`, and the loop includes a bucket
    // that starts exactly at `until`. Hourly from 10:20 to 10:20 the next day gives 25 buckets,
    // from 10:00 to 10:00.
    const qint64 bucketSeconds = qint64(bucketHours) * 3600;
    // buckets start on whole hours (whole days) in UTC
    const qint64 first = since.toSecsSinceEpoch() / bucketSeconds * bucketSeconds;
    const qint64 last = until.toSecsSinceEpoch();
    QVector<YieldBucket> buckets;
    for (qint64 start = first; start <= last; start += bucketSeconds)
        buckets.append({QDateTime::fromSecsSinceEpoch(start, Qt::UTC), 0, 0});

    // the hour ("2026-12-16T04") or the day of each start, as the stored time text begins
    const bool daily = bucketHours == 24;
    SqlCondition started = where;
    started.add(kStarted);
    QSqlQuery q = db.run(QStringLiteral("SELECT substr(%1, 1, %2) AS bucket, count(*),"
                                        " sum(CASE WHEN result = 'success' THEN 1 ELSE 0 END)"
                                        " FROM attempts WHERE %3 GROUP BY bucket")
                             .arg(db.timeText(QStringLiteral("started_at")))
                             .arg(daily ? 10 : 13)
                             .arg(started.sql()),
                         started.values);
    while (q.next()) {
        const QString bucket = q.value(0).toString();
        // Completes the cut text to a full time: "2026-12-16T04" becomes 2026-12-16T04:00:00.000Z,
        // the start of its bucket.
        const QDateTime start = timeOf(bucket + (daily ? QStringLiteral("T00:00:00.000Z") : QStringLiteral(":00:00.000Z")));
        if (!start.isValid())
            continue;
        const qint64 index = (start.toSecsSinceEpoch() - first) / bucketSeconds;
        if (index < 0 || index >= buckets.size())
            continue;
        // Any started attempt that is not a success counts as failed here.
        const int passed = q.value(2).toInt();
        buckets[int(index)].passed += passed;
        buckets[int(index)].failed += q.value(1).toInt() - passed;
    }
    return buckets;
}

// Keeps the summary's order, on which the running share depends: failures of 6, 3 and 1 give
// shares of 0.6, 0.9 and 1.0.
QVector<ParetoBar> paretoBars(const SummaryFigures &summary)
{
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

QVector<DurationBin> durationBins(HistoryDatabase &db, const SqlCondition &where)
{
    SqlCondition known = where;
    known.add(kStarted);
    known.add(QStringLiteral("duration_ms BETWEEN 0 AND %1").arg(kLongestKnownDurationMs));
    QSqlQuery longestQuery = db.run(QStringLiteral("SELECT max(duration_ms) FROM attempts WHERE %1").arg(known.sql()),
                                    known.values);
    // With no known duration max() is NULL and reads as 0, which leads to a single bin from 0 to
    // 0.5 s.
    const double longest = longestQuery.next() ? longestQuery.value(0).toLongLong() / 1000.0 : 0;
    const double width = durationBinWidth(longest, kDurationBins);
    // A bin includes its lower edge but not its upper one, hence the one extra. A longest attempt
    // of 50 s gives a width of 5 s and 11 bins, the last from 50 to 55 s.
    const int count = std::max(1, int(std::floor(longest / width)) + 1);
    QVector<DurationBin> bins;
    for (int i = 0; i < count; ++i)
        bins.append({i * width, (i + 1) * width, 0});

    // every width is a whole number of milliseconds
    const qint64 widthMs = qRound64(width * 1000);
    QSqlQuery q = db.run(QStringLiteral("SELECT duration_ms / %1 AS bin, count(*) FROM attempts WHERE %2 GROUP BY bin")
                             .arg(widthMs)
                             .arg(known.sql()),
                         known.values);
    // The clamp keeps the index inside the vector even if a longer attempt were recorded between
    // the two queries.
    while (q.next())
        bins[qBound(0, q.value(0).toInt(), count - 1)].attempts += q.value(1).toInt();
    return bins;
}

} // namespace

// Takes the first width in the list that is not below longest / bins, so the list must stay in
// ascending order. 47.3 s in 10 bins needs 4.73 and gets 5. Past the list it rounds up to whole
// multiples of 600: 700 becomes 1200. The result is never 0, and durationBins divides by it.
double durationBinWidth(double longestSeconds, int bins)
{
    const double raw = longestSeconds / std::max(1, bins);
    for (const double width : {0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
        if (raw <= width)
            return width;
    }
    return std::ceil(raw / 600.0) * 600.0;
}

ReportFigures reportFigures(HistoryDatabase &db, const SqlCondition &where, const QDateTime &since,
                            const QDateTime &until, const SummaryFigures &summary)
{
    ReportFigures figures;
    QDateTime from = since;
    QDateTime to = until;
    // Exactly 72 hours still gets hourly buckets.
    if (since.secsTo(until) > qint64(kHourlyUpToHours) * 3600) {
        // a long period: days, from the first attempt to the last
        figures.bucketHours = 24;
        QDateTime first, last;
        startSpan(db, where, &first, &last);
        // Narrows the span but never widens it, so a --since years back does not draw years of
        // empty days. Without any record the whole period stays.
        if (first.isValid() && last.isValid()) {
            from = std::max(from, first);
            to = std::min(to, last);
        }
    }
    figures.yield = yieldBuckets(db, where, from, to, figures.bucketHours);
    figures.pareto = paretoBars(summary);
    figures.durations = durationBins(db, where);
    return figures;
}
