#include "summary_figures.h"

#include "attempt_row.h"
#include "history_source.h"
#include "row_query.h"

#include <QMap>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Four passes, each over the columns of an index rather than the table: the failures by step,
// the stations, and the started attempts unit by unit over attempts_unit (their period
// too); the attempts per port and release over attempts_port_release, whose sums are the
// totals.

namespace {

// the attempts that reached a device: not those never started, nor the units the factory refused
const QString kStarted = QStringLiteral("result NOT IN ('not started', 'refused')");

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
                                        " sum(CASE WHEN result = 'failure' THEN 1 ELSE 0 END),"
                                        " sum(CASE WHEN result = 'refused' THEN 1 ELSE 0 END)"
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
        f->attempts += q.value(2).toInt();
        f->passed += q.value(3).toInt();
        f->failed += q.value(4).toInt();
        f->refused += q.value(5).toInt();
        const QString position = q.value(0).toString();
        const QString label = q.value(1).toString();
        if (!position.isEmpty())
            add(byPosition[position], position, q);
        add(byRelease[label], label, q);
    }
    f->notStarted = f->attempts - f->passed - f->failed - f->refused;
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
// it was flashed more than once, every known duration (a number each: the percentiles need
// them all), and the first start and the last end, compared as the stores' texts as the
// database compares them. An attempt without a serial number is a unit of its own. A
// station's file hands over its texts as the UTF-8 it keeps: a year's worth pass through here.
class UnitPass : public StoredRowSink
{
public:
    explicit UnitPass(SummaryFigures *f)
        : f(f)
    {
        // reserved: each row's texts go into the same room
        serial.reserve(64);
        result.reserve(16);
        unit.reserve(64);
    }

    void text(int column, const char *utf8, int size) override
    {
        if (column == 0)
            take(serial, utf8, size);
        else if (column == 1)
            take(result, utf8, size);
        else if (column == kStartColumn)
            keepIf(firstStart, utf8, size, [](int order) { return order < 0; });
        else if (column == kEndColumn)
            keepIf(lastEnd, utf8, size, [](int order) { return order > 0; });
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
        if (value.isNull() && (column == kStartColumn || column == kEndColumn))
            return;  // no time: as the database's min() and max() leave it out
        const QByteArray bytes = value.toString().toUtf8();
        text(column, bytes.constData(), bytes.size());
    }

    void endRow() override
    {
        if (serial.isEmpty() || serial != unit || unitAttempts == 0) {
            endUnit();
            take(unit, serial.constData(), serial.size());
            ++f->units;
            if (result == "success")
                ++f->firstPassUnits;
        }
        if (!serial.isEmpty()) {
            // the list made only for a unit flashed again
            if (unitAttempts == 0)
                firstResult = resultText();
            else if (unitAttempts == 1)
                results = QStringList{firstResult, resultText()};
            else
                results << resultText();
            ++unitAttempts;
        }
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
        f->firstStartUtc = timeFromIsoUtc(QString::fromUtf8(firstStart));
        f->lastEndUtc = timeFromIsoUtc(QString::fromUtf8(lastEnd));
    }

    static constexpr int kStartColumn = 3;
    static constexpr int kEndColumn = 4;

private:
    // time keeps the text when it has none yet or when before(order of the text against it)
    template<typename Before>
    static void keepIf(QByteArray &time, const char *utf8, int size, Before before)
    {
        if (time.isNull()) {
            time = QByteArray(utf8, size);
            return;
        }
        const int common = std::min(size, time.size());
        const int order = common > 0 ? std::memcmp(utf8, time.constData(), std::size_t(common)) : 0;
        if (before(order != 0 ? order : size - time.size()))
            time = QByteArray(utf8, size);
    }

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
        if (unitAttempts > 1)
            f->repeatedUnits.push_back({QString::fromUtf8(unit), results});
        unitAttempts = 0;
    }

    SummaryFigures *f;
    QByteArray serial;
    QByteArray result;
    qint64 duration = 0;
    bool durationKnown = false;
    QByteArray unit;       // the current unit's serial number
    int unitAttempts = 0;  // the current unit's attempts so far
    QString firstResult;   // the current unit's first
    QStringList results;   // the current unit's, oldest first, once it has a second attempt
    std::vector<qint32> durations;
    QByteArray firstStart;  // null until a start is seen
    QByteArray lastEnd;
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
                     QStringLiteral("SELECT coalesce(device_serial, ''), result, duration_ms, %1, %2 FROM attempts "
                                    "WHERE %3 ORDER BY %4")
                         .arg(db.timeText(QStringLiteral("started_at")), db.timeText(QStringLiteral("ended_at")),
                              started.sql(), order),
                     started.values, 5, pass);
    pass.finish();
}

} // namespace

SummaryFigures summarize(HistoryDatabase &db, const SqlCondition &where)
{
    SummaryFigures f;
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
