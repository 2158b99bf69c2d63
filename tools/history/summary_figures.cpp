#include "summary_figures.h"

#include "attempt_row.h"
#include "history_source.h"
#include "row_query.h"

#include <QMap>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>
#include <vector>

// Five passes, each over the columns of an index rather than the table: the totals, the
// failures by step, the stations, and the started attempts unit by unit over attempts_unit;
// the attempts per port and release over attempts_port_release.

namespace {

const QString kStarted = QStringLiteral("result <> 'not started'");

void addTotals(HistoryDatabase &db, const SqlCondition &where, SummaryFigures *f)
{
    QSqlQuery q = db.run(
        QStringLiteral("SELECT count(*),"
                       " sum(CASE WHEN result = 'success' THEN 1 ELSE 0 END),"
                       " sum(CASE WHEN result = 'failure' THEN 1 ELSE 0 END), %1, %2"
                       " FROM attempts WHERE %3")
            .arg(db.timeText(QStringLiteral("min(CASE WHEN %1 THEN started_at END)").arg(kStarted)),
                 db.timeText(QStringLiteral("max(CASE WHEN %1 THEN ended_at END)").arg(kStarted)), where.sql()),
        where.values);
    if (!q.next())
        return;
    f->attempts = q.value(0).toInt();
    f->passed = q.value(1).toInt();
    f->failed = q.value(2).toInt();
    f->notStarted = f->attempts - f->passed - f->failed;
    f->firstStartUtc = timeFromIsoUtc(q.value(3).toString());
    f->lastEndUtc = timeFromIsoUtc(q.value(4).toString());
}

void addFailuresByStep(HistoryDatabase &db, const SqlCondition &where, SummaryFigures *f)
{
    SqlCondition failures = where;
    failures.add(QStringLiteral("result = 'failure'"));
    QSqlQuery q = db.run(QStringLiteral("SELECT failed_step, failed_step_name, count(*) FROM attempts WHERE %1 "
                                        "GROUP BY failed_step, failed_step_name")
                             .arg(failures.sql()),
                         failures.values);
    QMap<QPair<int, QString>, int> byStep;
    while (q.next())
        byStep[{q.value(0).isNull() ? -1 : q.value(0).toInt(), q.value(1).toString()}] += q.value(2).toInt();
    for (auto it = byStep.cbegin(); it != byStep.cend(); ++it)
        f->failuresByStep.push_back({it.key().first, it.key().second, it.value()});
    std::stable_sort(f->failuresByStep.begin(), f->failuresByStep.end(),
                     [](const auto &a, const auto &b) { return a.failures > b.failures; });
}

void addStations(HistoryDatabase &db, const SqlCondition &where, SummaryFigures *f)
{
    QSqlQuery q = db.run(QStringLiteral("SELECT DISTINCT station FROM attempts WHERE %1").arg(where.sql()),
                         where.values);
    while (q.next())
        f->stations << q.value(0).toString();
    std::sort(f->stations.begin(), f->stations.end());
}

// the run of digits at text[*at], its leading zeros left out; *at moves past it
QStringRef numberAt(const QString &text, int *at)
{
    while (*at + 1 < text.size() && text.at(*at) == QLatin1Char('0') && text.at(*at + 1).isDigit())
        ++*at;
    const int start = *at;
    while (*at < text.size() && text.at(*at).isDigit())
        ++*at;
    return text.midRef(start, *at - start);
}

// text order, but a run of digits against a run of digits by their numbers: 1-1.2 before
// 1-1.10, "LD-A1 2.4.0" before "LD-A1 2.10.0"
bool naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const QStringRef numberA = numberAt(a, &i);
            const QStringRef numberB = numberAt(b, &j);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// The attempts per port and release, counted by the database in one pass over the index
// attempts_port_release, then summed up per port and per release: a line has a few ports
// and releases, so a few of their pairs.
void addGroups(HistoryDatabase &db, const SqlCondition &where, SummaryFigures *f)
{
    QSqlQuery q = db.run(QStringLiteral("SELECT %1 AS port, %2 AS label, count(*),"
                                        " sum(CASE WHEN result = 'success' THEN 1 ELSE 0 END),"
                                        " sum(CASE WHEN result = 'failure' THEN 1 ELSE 0 END)"
                                        " FROM attempts WHERE %3 GROUP BY port, label")
                             .arg(db.column(QStringLiteral("port_position")),
                                  db.column(QStringLiteral("release_label")), where.sql()),
                         where.values);
    QMap<QString, SummaryFigures::GroupCounts> byPosition;
    QMap<QString, SummaryFigures::GroupCounts> byRelease;
    const auto add = [](SummaryFigures::GroupCounts &group, const QString &name, const QSqlQuery &counts) {
        group.name = name;
        group.attempts += counts.value(2).toInt();
        group.passed += counts.value(3).toInt();
        group.failed += counts.value(4).toInt();
    };
    while (q.next()) {
        const QString position = q.value(0).toString();
        const QString label = q.value(1).toString();
        if (!position.isEmpty())
            add(byPosition[position], position, q);
        add(byRelease[label], label, q);
    }
    f->byPosition = byPosition.values().toVector();
    std::sort(f->byPosition.begin(), f->byPosition.end(),
              [](const auto &a, const auto &b) { return naturalLess(a.name, b.name); });
    f->byRelease = byRelease.values().toVector();
    std::sort(f->byRelease.begin(), f->byRelease.end(), [](const auto &a, const auto &b) {
        if (a.name.isEmpty() != b.name.isEmpty())
            return b.name.isEmpty();
        return naturalLess(a.name, b.name);
    });
}

// the median and the 95th percentile (nearest rank)
void addPercentiles(std::vector<qint32> &durations, SummaryFigures *f)
{
    const std::size_t n = durations.size();
    if (n == 0)
        return;
    const auto at = [&durations](std::size_t index) {
        std::nth_element(durations.begin(), durations.begin() + long(index), durations.end());
        return qint64(durations[index]);
    };
    f->medianDurationMs = n % 2 ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) / 2;
    const std::size_t rank = std::clamp<std::size_t>(std::size_t(std::ceil(0.95 * double(n))), 1, n);
    f->p95DurationMs = at(rank - 1);
}

// The started attempts, a unit's together and in time order: a unit's first attempt, whether
// it was flashed more than once, and every known duration (a number each: the percentiles
// need them all). An attempt without a serial number is a unit of its own. A station's file
// hands over its serial numbers and results as the UTF-8 it keeps: a year's worth pass
// through here.
class UnitPass : public StoredRowSink
{
public:
    explicit UnitPass(SummaryFigures *f)
        : f(f)
    {
        serial.reserve(64);
        result.reserve(16);
    }

    void text(int column, const char *utf8, int size) override
    {
        if (column == 0)
            take(serial, utf8, size);
        else if (column == 1)
            take(result, utf8, size);
        else
            other(column, QString::fromUtf8(utf8, size));
    }
    void integer(int column, qint64 value) override
    {
        if (column == 2) {
            durationKnown = isKnownDuration(value);
            duration = value;
        } else {
            other(column, value);
        }
    }
    void other(int column, const QVariant &value) override
    {
        if (column == 2) {
            durationKnown = !value.isNull() && isKnownDuration(value.toLongLong());
            duration = value.toLongLong();
            return;
        }
        const QByteArray text = value.toString().toUtf8();
        take(column == 0 ? serial : result, text.constData(), text.size());
    }

    void endRow() override
    {
        if (serial.isEmpty() || serial != unit || results.isEmpty()) {
            endUnit();
            unit = serial;
            ++f->units;
            if (result == "success")
                ++f->firstPassUnits;
        }
        if (!serial.isEmpty())
            results << resultText();
        if (durationKnown)
            durations.push_back(qint32(duration));
        else
            ++f->unknownDurations;
    }

    void finish()
    {
        endUnit();
        std::stable_sort(f->repeatedUnits.begin(), f->repeatedUnits.end(), [](const auto &a, const auto &b) {
            return a.results.size() > b.results.size();
        });
        f->knownDurations = int(durations.size());
        addPercentiles(durations, f);
    }

private:
    // kept in a buffer that keeps its room
    static void take(QByteArray &to, const char *utf8, int size)
    {
        to.resize(0);
        to.append(utf8, size);
    }

    // the usual results shared, not a text each
    QString resultText() const
    {
        if (result == "success")
            return kResultSuccess;
        if (result == "failure")
            return kResultFailure;
        return QString::fromUtf8(result);
    }

    void endUnit()
    {
        if (results.size() > 1)
            f->repeatedUnits.push_back({QString::fromUtf8(unit), results});
        results.clear();
    }

    SummaryFigures *f;
    QByteArray serial;
    QByteArray result;
    qint64 duration = 0;
    bool durationKnown = false;
    QByteArray unit;       // the current unit's serial number
    QStringList results;   // the current unit's, oldest first
    std::vector<qint32> durations;
};

void addUnits(HistoryDatabase &db, const SqlCondition &where, SummaryFigures *f)
{
    SqlCondition started = where;
    started.add(kStarted);
    // SQLite: in the index's order, which breaks a tie of start and station by the result
    const QString order = db.isCentral() ? QStringLiteral("device_serial, %1").arg(db.startOrder())
                                         : QStringLiteral("device_serial, started_at, station");
    UnitPass pass(f);
    forEachStoredRow(db,
                     QStringLiteral("SELECT coalesce(device_serial, ''), result, duration_ms FROM attempts "
                                    "WHERE %1 ORDER BY %2")
                         .arg(started.sql(), order),
                     started.values, 3, pass);
    pass.finish();
}

} // namespace

SummaryFigures summarize(HistoryDatabase &db, const SqlCondition &where)
{
    SummaryFigures f;
    addTotals(db, where, &f);
    addFailuresByStep(db, where, &f);
    addStations(db, where, &f);
    addUnits(db, where, &f);
    addGroups(db, where, &f);
    f.firstPassYield = f.units ? double(f.firstPassUnits) / f.units : 0;
    if (f.firstStartUtc.isValid() && f.lastEndUtc.isValid()) {
        const qint64 spanMs = f.firstStartUtc.msecsTo(f.lastEndUtc);
        if (spanMs > 0)
            f.devicesPerHour = f.units * 3600000.0 / spanMs;
    }
    return f;
}

QString groupYieldText(const SummaryFigures::GroupCounts &group)
{
    return group.passed + group.failed ? QStringLiteral("%1 %").arg(group.yield() * 100, 0, 'f', 1)
                                       : QStringLiteral("-");
}

QString releaseGroupName(const SummaryFigures::GroupCounts &group)
{
    return group.name.isEmpty() ? QStringLiteral("not released") : group.name;
}
