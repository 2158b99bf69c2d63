// firmware-line-history summary: how the line did

#include "command_line.h"
#include "counted_text.h"
#include "summary_figures.h"
#include "text_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Given to the figures table alone; the other tables keep TextTable's own default.
constexpr int kFigureWidth = 160;

QString seconds(qint64 ms)
{
    // Dividing by 1000.0 keeps the fraction: 12345 ms gives "12.3 s".
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

QString stepText(const SummaryFigures::StepFailures &step)
{
    // A negative step stands for a failure recorded without one (summarize() turns NULL into -1);
    // the JSON gives null for it.
    return step.step < 0 ? QStringLiteral("-") : QString::number(step.step);
}

// key: the group's name, as `name` gives it (null for an empty one)
QJsonArray groupsJson(const QVector<SummaryFigures::GroupCounts> &groups, const QString &key)
{
    QJsonArray array;
    for (const auto &group : groups) {
        array.append(QJsonObject{
            {key, group.name.isEmpty() ? QJsonValue() : QJsonValue(group.name)},
            {"attempts", group.attempts},
            {"passed", group.passed},
            {"failed", group.failed},
            {"yield", group.passed + group.failed ? QJsonValue(group.yield()) : QJsonValue()},
        });
    }
    return array;
}

// Shared by the port and release tables, which differ only in the first column. The name is a
// plain function pointer, so a lambda passed here must capture nothing.
void printGroups(const QVector<SummaryFigures::GroupCounts> &groups, const QString &heading,
                 QString (*name)(const SummaryFigures::GroupCounts &), QTextStream &out)
{
    if (groups.isEmpty()) {
        out << "none\n";
        return;
    }
    TextTable table({heading, QStringLiteral("attempts"), QStringLiteral("passed"), QStringLiteral("failed"),
                     QStringLiteral("yield")});
    // Columns 1 to 4 hold the figures; column 0, the group's name, stays left-aligned.
    for (int column = 1; column <= 4; ++column)
        table.alignRight(column);
    for (const auto &group : groups) {
        table.addRow({name(group), QString::number(group.attempts), QString::number(group.passed),
                      QString::number(group.failed), groupYieldText(group)});
    }
    table.print(out);
}

// Gives the figures unrounded and in their base units: a first-pass yield of 0.94 here is "94.0 %"
// in the text, and durations stay in milliseconds. With no units the yield is 0 where the text
// shows "-", so a reader of the JSON needs "units" to tell that from a real zero.
QJsonObject summaryJson(const SummaryFigures &f)
{
    QJsonArray steps;
    for (const auto &step : f.failuresByStep) {
        steps.append(QJsonObject{{"step", step.step < 0 ? QJsonValue() : QJsonValue(step.step)},
                                 {"name", step.name},
                                 {"failures", step.failures}});
    }
    QJsonArray repeated;
    // The results are in time order, as the attempts were read, so the first entry is the one that
    // decided the first-pass yield.
    for (const auto &unit : f.repeatedUnits) {
        repeated.append(QJsonObject{{"serial", unit.serial},
                                    {"attempts", unit.results.size()},
                                    {"results", QJsonArray::fromStringList(unit.results)}});
    }
    return QJsonObject{
        {"attempts", f.attempts},
        {"passed", f.passed},
        {"failed", f.failed},
        {"not_started", f.notStarted},
        {"refused", f.refused},
        {"units", f.units},
        {"first_pass_units", f.firstPassUnits},
        {"first_pass_yield", f.firstPassYield},
        {"failures_by_step", steps},
        {"units_flashed_more_than_once", repeated},
        {"median_duration_ms", f.medianDurationMs},
        {"p95_duration_ms", f.p95DurationMs},
        {"unknown_durations", f.unknownDurations},
        {"devices_per_hour", f.devicesPerHour},
        {"first_started_at", isoUtc(f.firstStartUtc)},
        {"last_ended_at", isoUtc(f.lastEndUtc)},
        {"stations", QJsonArray::fromStringList(f.stations)},
        {"yield_by_port", groupsJson(f.byPosition, QStringLiteral("position"))},
        {"attempts_by_release", groupsJson(f.byRelease, QStringLiteral("release_label"))},
    };
}

void printSummary(const SummaryFigures &f, QTextStream &out)
{
    // the values whole: the counts of a year and the stations of a line are long
    TextTable figures({QStringLiteral("figure"), QStringLiteral("value")}, kFigureWidth);
    // refusals only where the factory refused units, so that a history without them reads as before
    figures.addRow({QStringLiteral("attempts"), QStringLiteral("%1 (%2 passed, %3 failed, %4 not started%5)")
                                                    .arg(f.attempts).arg(f.passed).arg(f.failed).arg(f.notStarted)
                                                    .arg(f.refused > 0 ? QStringLiteral(", %1 refused").arg(f.refused)
                                                                       : QString())});
    // With 47 of 50 units passing at their first attempt this reads "94.0 % (47 of 50 units)".
    // Without any unit there is no ratio to show, hence the dash.
    figures.addRow({QStringLiteral("first-pass yield"),
                    f.units ? QStringLiteral("%1 % (%2 of %3)")
                                  .arg(f.firstPassYield * 100, 0, 'f', 1)
                                  .arg(f.firstPassUnits)
                                  .arg(countOf(f.units, QStringLiteral("unit"), QStringLiteral("units")))
                            : QStringLiteral("-")});
    // The test is on the number of known durations, not on the median itself, because a median of
    // 0 ms is a possible value.
    figures.addRow({QStringLiteral("median duration"),
                    f.knownDurations ? seconds(f.medianDurationMs) : QStringLiteral("-")});
    figures.addRow({QStringLiteral("95th percentile duration"),
                    f.knownDurations ? seconds(f.p95DurationMs) : QStringLiteral("-")});
    if (f.unknownDurations > 0)
        figures.addRow({QStringLiteral("unknown durations"),
                        QStringLiteral("%1 (below zero or above an hour: a clock stepped during the attempt)")
                            .arg(countOf(f.unknownDurations, QStringLiteral("attempt"), QStringLiteral("attempts")))});
    // Units, not attempts, over the time from first start to last end: 120 units in two hours give
    // 60.0. summarize() works it out only when that span is above zero, so a dash also covers a
    // period of no length.
    figures.addRow({QStringLiteral("devices per hour"),
                    f.devicesPerHour > 0 ? QString::number(f.devicesPerHour, 'f', 1) : QStringLiteral("-")});
    // The period comes from attempts that reached a device, so a selection holding only refused or
    // unstarted ones has no start and gets no row.
    if (f.firstStartUtc.isValid()) {
        figures.addRow({QStringLiteral("period (UTC)"),
                        QStringLiteral("%1 to %2").arg(f.firstStartUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                       f.lastEndUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))});
    }
    // Taken from all the attempts selected, so a station can be listed here although none of its
    // attempts reached a device.
    figures.addRow({QStringLiteral("stations"), f.stations.join(QStringLiteral(", "))});
    figures.print(out);

    out << "\nfailures by step\n";
    if (f.failuresByStep.isEmpty()) {
        out << "none\n";
    } else {
        TextTable steps({QStringLiteral("step"), QStringLiteral("name"), QStringLiteral("failures")});
        steps.alignRight(0);
        steps.alignRight(2);
        // The rows come sorted by summarize(): most failures first, and equal counts by step
        // number and then by name.
        for (const auto &step : f.failuresByStep)
            steps.addRow({stepText(step), step.name, QString::number(step.failures)});
        steps.print(out);
    }

    out << "\nunits flashed more than once\n";
    if (f.repeatedUnits.isEmpty()) {
        out << "none\n";
    } else {
        TextTable units({QStringLiteral("serial"), QStringLiteral("attempts"), QStringLiteral("results, oldest first")});
        units.alignRight(1);
        // Only units with a serial number can appear, since each attempt without one counts as a
        // separate unit. A unit that failed and then passed shows 2 attempts and "failure,
        // success".
        for (const auto &unit : f.repeatedUnits)
            units.addRow({unit.serial, QString::number(unit.results.size()), unit.results.join(QStringLiteral(", "))});
        units.print(out);
    }

    // These rows can add up to less than the total: of 100 attempts with 10 lacking a position,
    // the ports share 90. The release table below accounts for all 100, as an empty label has a
    // row of its own.
    out << "\nyield by port (attempts without a position left out)\n";
    printGroups(f.byPosition, QStringLiteral("position"), [](const auto &group) { return group.name; }, out);
    out << "\nattempts by release\n";
    // releaseGroupName() shows the empty label as "not released", where the JSON has null.
    printGroups(f.byRelease, QStringLiteral("release"), releaseGroupName, out);
}

int runSummary(const CommandLine &line, QTextStream &out)
{
    const std::unique_ptr<HistoryDatabase> history = line.openHistory();
    // The condition is built for the same history it then runs on, because the SQL for a column
    // can differ between a station's file and the central database. The figures come back as a
    // value, so the output below reads nothing more from the history.
    const SummaryFigures figures = summarize(*history, line.filter().condition(*history));
    if (line.json())
        out << QJsonDocument(summaryJson(figures)).toJson(QJsonDocument::Indented);
    else
        printSummary(figures, out);
    // Also reached when no attempt passes the filters: an empty summary is a normal result. A
    // history that cannot be read leaves by an exception instead.
    return 0;
}

} // namespace

ReaderCommand summaryCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("summary");
    command.synopsis = QStringLiteral("summary [options]");
    command.summary = QStringLiteral("attempts, first-pass yield, failures by step, repeats, durations, pace, ports, releases");
    // This text restates rules that summarize() applies, such as how units are told apart and
    // which durations count as unknown, so a change there has to be carried over here.
    command.description = QStringLiteral(
        "Sums up the attempts that pass the filters: how many passed and failed, the first-pass\n"
        "yield (units whose first attempt succeeded; a unit is told apart by its USB serial\n"
        "number), the failures by step (most frequent first), the units flashed more than once,\n"
        "the median and 95th-percentile duration, devices per hour from the first start to the\n"
        "last end, and the attempts, passed, failed and yield per USB port position (attempts\n"
        "without a position left out) and per release label (\"not released\" for images checked\n"
        "against no release list). Attempts that never reached a device count only as attempts;\n"
        "a duration below zero or above an hour (a clock stepped during the attempt) is counted\n"
        "as unknown.");
    // The three groups match what runSummary() asks of the command line: openHistory(), filter()
    // and json().
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions | ReaderCommand::JsonOption;
    command.run = runSummary;
    return command;
}
