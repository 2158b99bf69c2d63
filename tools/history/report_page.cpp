/*
 * Renders a filled ReportPage as HTML text; it reads no history and no files. reportHtml writes
 * the head and then lets one helper after another append its section to the same stream, so the
 * order of the calls is the order on the page. Text that comes from records or logs passes through
 * escaped() where it is put into markup, and small helpers such as figure() and chart() return
 * finished markup that must not be escaped again. The failure table and the explanations below it
 * are tied together by explanationAnchor, which both sides call with the same row.
 */
#include "report_page.h"

#include "counted_text.h"
#include "text/shown_text.h"

#include <QRegularExpression>
#include <QTextStream>

namespace {

// Written into the head of the page, which therefore needs no separate style sheet. The class
// names must match those in the markup below.
const char kStyle[] = R"(
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 960px; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
.period { color: #555; }
.totals { display: flex; gap: 16px; flex-wrap: wrap; }
.figure { border: 1px solid #ccc; border-radius: 4px; padding: 8px 14px; min-width: 110px; }
.figure .value { font-size: 1.6em; font-weight: bold; }
.figure .name { color: #555; font-size: 0.9em; }
img.chart { display: block; margin: 8px 0; border: 1px solid #eee; }
table { border-collapse: collapse; font-size: 0.92em; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
pre { background: #f7f7f7; border: 1px solid #ddd; padding: 10px; white-space: pre-wrap; font-size: 0.88em; }
)";

// text from a history or a log, fit for the page: its line breaks kept (a log's lines)
QString escaped(const QString &text)
{
    // toHtmlEscaped() comes last, so that its entities are not processed again. It also replaces
    // double quotes, which makes the result usable in the attributes here, all of which are in
    // double quotes.
    return shownText(text, true).toHtmlEscaped();
}

QString when(const QDateTime &time)
{
    // Converted before it is formatted, as the text says UTC whatever the time's own zone is.
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC")
                          : QStringLiteral("-");
}

QString figure(const QString &value, const QString &name)
{
    // Both texts go into one arg() call, which replaces the markers in a single pass: a "%2"
    // inside the value stays as it is. Two chained calls would fill it in.
    return QStringLiteral("<div class=\"figure\"><div class=\"value\">%1</div><div class=\"name\">%2</div></div>\n")
        .arg(escaped(value), escaped(name));
}

QString chart(const QByteArray &png, const QString &alt)
{
    // Base64 has no quotes, ampersands or angle brackets, so the image data needs no escaping.
    return QStringLiteral("<img class=\"chart\" alt=\"%1\" src=\"data:image/png;base64,%2\">\n")
        .arg(escaped(alt), QString::fromLatin1(png.toBase64()));
}

QString seconds(qint64 ms)
{
    // One decimal: 47320 ms reads "47.3 s".
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 1);
}

// A figure with nothing to work from shows "-", since "0.0 %" would read as a measured result.
// Yields are fractions in the summary and percentages on the page: 0.954 becomes "95.4 %".
void writeTotals(const ReportPage &page, QTextStream &out)
{
    const SummaryFigures &s = page.summary;
    out << "<div class=\"totals\">\n"
        << figure(QString::number(s.attempts), QStringLiteral("attempts"))
        << figure(QString::number(s.passed), QStringLiteral("passed"))
        << figure(QString::number(s.failed), QStringLiteral("failed"))
        << figure(s.units ? QStringLiteral("%1 %").arg(s.firstPassYield * 100, 0, 'f', 1) : QStringLiteral("-"),
                  QStringLiteral("first-pass yield (%1 of %2)")
                      .arg(s.firstPassUnits)
                      .arg(countOf(s.units, QStringLiteral("unit"), QStringLiteral("units"))))
        << figure(s.knownDurations ? seconds(s.medianDurationMs) : QStringLiteral("-"), QStringLiteral("median duration"))
        << figure(s.devicesPerHour > 0 ? QString::number(s.devicesPerHour, 'f', 1) : QStringLiteral("-"),
                  QStringLiteral("devices per hour"))
        << "</div>\n";
    // The notes on attempts left out of the charts appear only when there are such attempts, each
    // worded for one or for several.
    if (s.notStarted > 0)
        out << "<p>" << countOf(s.notStarted, QStringLiteral("attempt"), QStringLiteral("attempts"))
            << " did not start (no image or no device); " << (s.notStarted == 1 ? "it counts" : "they count")
            << " in no chart.</p>\n";
    if (s.refused > 0)
        out << "<p>" << countOf(s.refused, QStringLiteral("unit"), QStringLiteral("units"))
            << " refused by the factory before flashing " << (s.refused == 1 ? "counts" : "count")
            << " in no chart.</p>\n";
    if (s.unknownDurations > 0)
        out << "<p>" << countOf(s.unknownDurations, QStringLiteral("attempt"), QStringLiteral("attempts"))
            << " with an unknown duration (below zero or above an hour: a clock stepped during the attempt) "
            << (s.unknownDurations == 1 ? "counts" : "count") << " in no duration figure.</p>\n";
}

// The table shared by ports and releases; `name` turns a group into the text of its first column.
// It is a plain function pointer, so a lambda passed here cannot capture anything.
void writeGroups(const QVector<SummaryFigures::GroupCounts> &groups, const QString &heading,
                 QString (*name)(const SummaryFigures::GroupCounts &), QTextStream &out)
{
    if (groups.isEmpty()) {
        out << "<p>None.</p>\n";
        return;
    }
    out << "<table><tr><th>" << escaped(heading)
        << "</th><th>Attempts</th><th>Passed</th><th>Failed</th><th>Yield</th></tr>\n";
    for (const auto &group : groups) {
        out << "<tr><td>" << escaped(name(group)) << "</td><td>" << group.attempts << "</td><td>" << group.passed
            << "</td><td>" << group.failed << "</td><td>" << escaped(groupYieldText(group)) << "</td></tr>\n";
    }
    out << "</table>\n";
}

void writePortsAndReleases(const ReportPage &page, QTextStream &out)
{
    out << "<h2>Yield by port</h2>\n<p>Attempts without a USB port position are left out.</p>\n";
    writeGroups(page.summary.byPosition, QStringLiteral("Position"),
                [](const SummaryFigures::GroupCounts &group) { return group.name; }, out);
    out << "<h2>Attempts by release</h2>\n";
    writeGroups(page.summary.byRelease, QStringLiteral("Release"), releaseGroupName, out);
}

// The results of a unit are joined in the order the summary holds them, and their number is the
// count of attempts shown.
void writeRepeatedUnits(const ReportPage &page, QTextStream &out)
{
    out << "<h2>Units flashed more than once</h2>\n";
    if (page.summary.repeatedUnits.isEmpty()) {
        out << "<p>None.</p>\n";
        return;
    }
    out << "<table><tr><th>Serial number</th><th>Attempts</th><th>Results, oldest first</th></tr>\n";
    for (const auto &unit : page.summary.repeatedUnits) {
        out << "<tr><td>" << escaped(unit.serial) << "</td><td>" << unit.results.size() << "</td><td>"
            << escaped(unit.results.join(QStringLiteral(", "))) << "</td></tr>\n";
    }
    out << "</table>\n";
}

// Goes over the failures twice: first the table rows, then the explanations as sections below the
// table. Both passes decide by the same test, an empty explanation, so each link has its section;
// a change to one test needs the same change in the other.
void writeFailures(const ReportPage &page, QTextStream &out)
{
    out << "<h2>Last failures</h2>\n";
    if (page.lastFailures.isEmpty()) {
        out << "<p>None.</p>\n";
        return;
    }
    out << "<table><tr><th>Started</th><th>Station</th><th>Device</th><th>Step</th><th>Message</th>"
           "<th>Explanation</th></tr>\n";
    for (const ReportFailure &failure : page.lastFailures) {
        const AttemptRow &row = failure.row;
        // Without a serial number the device column falls back to the recorded row.
        const QString device = row.deviceSerial.isEmpty() ? row.deviceRow : row.deviceSerial;
        // A negative step stands for a failure without a step. The number is filled in before the
        // name, so a "%1" in the name is not taken for a marker.
        const QString step = row.failedStep < 0 ? QStringLiteral("-")
                                                : QStringLiteral("%1 %2").arg(row.failedStep).arg(row.failedStepName);
        // This is finished markup, escaped piece by piece here, and is therefore written below
        // without escaped().
        const QString link = failure.explanation.isEmpty()
            ? escaped(failure.missing)
            : QStringLiteral("<a href=\"#%1\">%2</a>").arg(explanationAnchor(row), escaped(row.logFile));
        out << "<tr><td>" << when(row.startedUtc) << "</td><td>" << escaped(row.station) << "</td><td>"
            << escaped(device) << "</td><td>" << escaped(step) << "</td><td>" << escaped(row.statusMessage)
            << "</td><td>" << link << "</td></tr>\n";
    }
    out << "</table>\n";
    for (const ReportFailure &failure : page.lastFailures) {
        if (failure.explanation.isEmpty())
            continue;
        out << "<h3 id=\"" << explanationAnchor(failure.row) << "\">" << escaped(failure.row.logFile) << "</h3>\n"
            << "<pre>" << escaped(failure.explanation) << "</pre>\n";
    }
}

} // namespace

QString explanationAnchor(const AttemptRow &row)
{
    QString station = row.station;
    station.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    // a station's later history file numbers its records from 1 again
    QString file = row.fileId;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    if (!file.isEmpty())
        file += QLatin1Char('-');
    // The replacements above also removed any "%" from the two names, so the second arg() finds
    // only the marker for the record number.
    return QStringLiteral("explain-%1-%2%3").arg(station, file).arg(row.localId);
}

// The caller must have filled in the summary, the images and the failures beforehand; nothing is
// worked out here beyond the layout. The declared charset fits the UTF-8 that runReport writes.
QString reportHtml(const ReportPage &page)
{
    QString html;
    QTextStream out(&html);
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<title>Line report " << escaped(when(page.since)) << " to " << escaped(when(page.until)) << "</title>\n"
        << "<style>" << kStyle << "</style>\n</head>\n<body>\n"
        << "<h1>Firmware line report</h1>\n"
        << "<p class=\"period\">" << escaped(when(page.since)) << " to " << escaped(when(page.until)) << " &middot; "
        << escaped(page.source) << " &middot; stations: "
        << escaped(page.summary.stations.isEmpty() ? QStringLiteral("-") : page.summary.stations.join(QStringLiteral(", ")))
        << " &middot; written " << escaped(when(page.writtenUtc)) << "</p>\n";
    writeTotals(page, out);
    out << "<h2>Yield</h2>\n" << chart(page.yieldPng, QStringLiteral("yield per hour"))
        << "<h2>Failures by step</h2>\n" << chart(page.paretoPng, QStringLiteral("failures by step, Pareto chart"))
        << "<h2>Attempt durations</h2>\n" << chart(page.durationPng, QStringLiteral("histogram of attempt durations"));
    writePortsAndReleases(page, out);
    writeRepeatedUnits(page, out);
    writeFailures(page, out);
    out << "</body>\n</html>\n";
    // The stream buffers its text, and `html` is returned while the stream still exists. Without
    // the flush the end of the page could be missing.
    out.flush();
    return html;
}
