#include "summary_figures.h"

#include <QMap>
#include <algorithm>
#include <cmath>

namespace {

QString unitKey(const AttemptRow &row)
{
    if (!row.deviceSerial.isEmpty())
        return QStringLiteral("serial:") + row.deviceSerial;
    return QStringLiteral("attempt:%1/%2/%3").arg(row.station, row.fileId).arg(row.localId);
}

bool earlier(const AttemptRow &a, const AttemptRow &b)
{
    if (a.startedUtc != b.startedUtc)
        return a.startedUtc < b.startedUtc;
    if (a.station != b.station)
        return a.station < b.station;
    if (a.fileId != b.fileId)
        return a.fileId < b.fileId;
    return a.localId < b.localId;
}

qint64 median(const QVector<qint64> &sorted)
{
    const int n = sorted.size();
    if (n == 0)
        return 0;
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

qint64 nearestRank(const QVector<qint64> &sorted, double fraction)
{
    if (sorted.isEmpty())
        return 0;
    const int rank = int(std::ceil(fraction * sorted.size()));
    return sorted[qBound(1, rank, sorted.size()) - 1];
}

} // namespace

SummaryFigures summarize(const QVector<AttemptRow> &rows)
{
    SummaryFigures f;
    QVector<AttemptRow> started;
    QMap<QPair<int, QString>, int> failures;
    QStringList stations;
    for (const AttemptRow &row : rows) {
        ++f.attempts;
        if (!stations.contains(row.station))
            stations << row.station;
        if (row.result == kResultSuccess)
            ++f.passed;
        else if (row.result == kResultFailure)
            ++f.failed;
        else
            ++f.notStarted;
        if (row.result == kResultFailure)
            ++failures[{row.failedStep, row.failedStepName}];
        if (row.result != kResultNotStarted)
            started << row;
    }
    std::sort(stations.begin(), stations.end());
    f.stations = stations;

    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        f.failuresByStep.push_back({it.key().first, it.key().second, it.value()});
    std::stable_sort(f.failuresByStep.begin(), f.failuresByStep.end(),
                     [](const auto &a, const auto &b) { return a.failures > b.failures; });

    std::sort(started.begin(), started.end(), earlier);
    QMap<QString, QStringList> resultsByUnit;
    QVector<qint64> durations;
    for (const AttemptRow &row : started) {
        const QString key = unitKey(row);
        if (!resultsByUnit.contains(key) && row.result == kResultSuccess)
            ++f.firstPassUnits;
        resultsByUnit[key] << row.result;
        durations << row.durationMs;
        if (row.startedUtc.isValid() && (!f.firstStartUtc.isValid() || row.startedUtc < f.firstStartUtc))
            f.firstStartUtc = row.startedUtc;
        if (row.endedUtc.isValid() && (!f.lastEndUtc.isValid() || row.endedUtc > f.lastEndUtc))
            f.lastEndUtc = row.endedUtc;
    }
    f.units = resultsByUnit.size();
    f.firstPassYield = f.units ? double(f.firstPassUnits) / f.units : 0;

    const QString serialKey = QStringLiteral("serial:");
    for (auto it = resultsByUnit.cbegin(); it != resultsByUnit.cend(); ++it) {
        if (it.key().startsWith(serialKey) && it.value().size() > 1)
            f.repeatedUnits.push_back({it.key().mid(serialKey.size()), it.value()});
    }
    std::sort(f.repeatedUnits.begin(), f.repeatedUnits.end(), [](const auto &a, const auto &b) {
        return a.results.size() != b.results.size() ? a.results.size() > b.results.size() : a.serial < b.serial;
    });

    std::sort(durations.begin(), durations.end());
    f.medianDurationMs = median(durations);
    f.p95DurationMs = nearestRank(durations, 0.95);

    if (f.firstStartUtc.isValid() && f.lastEndUtc.isValid()) {
        const qint64 spanMs = f.firstStartUtc.msecsTo(f.lastEndUtc);
        if (spanMs > 0)
            f.devicesPerHour = f.units * 3600000.0 / spanMs;
    }
    return f;
}
