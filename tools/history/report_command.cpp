// firmware-line-history report: a period of the line's production as one HTML page

#include "command_line.h"
#include "counted_text.h"
#include "diagnosis/explanation_output.h"
#include "diagnosis/failure_log.h"
#include "input_file.h"
#include "log_explanation.h"
#include "output_target.h"
#include "reader_error.h"
#include "report_charts.h"
#include "report_figures.h"
#include "report_page.h"
#include "row_query.h"
#include "summary_figures.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Turns the command line into a period, asks the history's database for that period's figures, has
// them drawn as charts and writes the result as one HTML page. runReport settles the bounds first
// and then uses one condition for the summary, the charts and the last failures, so all parts of
// the page speak of the same records. failureOf pairs each listed failure with the explanation of
// its log or with the reason there is none, looking in the directories that logDirectories picked
// once for the run. reportCommand hands all this over as a description with a callback.
const QString kHtml = QStringLiteral("html");
const QString kLogs = QStringLiteral("logs");
const QString kSince = QStringLiteral("since");
const QString kUntil = QStringLiteral("until");
constexpr int kLastFailures = 20;
constexpr qint64 kDefaultPeriodSeconds = 24 * 3600;

// where the failure logs are: --logs, or the Log directory beside each history file read (the
// window's and the station's, when both are read); none for the central database
QStringList logDirectories(const CommandLine &line)
{
    // --logs replaces the default directories rather than adding to them.
    if (line.isSet(kLogs))
        return {line.value(kLogs)};
    if (!line.source().service.isEmpty())
        return {};
    QStringList directories;
    for (const QString &file : QStringList{line.source().databaseFile} + line.source().moreFiles)
        directories << QFileInfo(file).absoluteDir().filePath(QStringLiteral("Log"));
    return directories;
}

// Each way of not getting an explanation returns early with its own text in `missing`, which the
// page shows in place of the link.
ReportFailure failureOf(const AttemptRow &row, const QStringList &logs)
{
    ReportFailure failure{row, QString(), QString()};
    if (row.logFile.isEmpty()) {
        failure.missing = QStringLiteral("no log");
        return failure;
    }
    if (logs.isEmpty()) {
        failure.missing = QStringLiteral("%1 (on the station; --logs DIR to explain it)").arg(row.logFile);
        return failure;
    }
    // the first directory that holds it
    QString path;
    QString folder;
    for (const QString &directory : logs) {
        // Only the file name of the recorded path counts: a record of /data/Log/a.log is looked up
        // as a.log in each directory.
        path = QDir(directory).filePath(QFileInfo(row.logFile).fileName());
        folder = directory;
        // exists() follows links and is false for a link whose target is gone. The extra test
        // still takes such a link as found, so the message below gives the reason for the failed
        // read instead of "not found".
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            break;
        // After the loop an empty path means that no directory held the file.
        path.clear();
    }
    if (path.isEmpty()) {
        failure.missing = QStringLiteral("%1 (not found in %2)").arg(row.logFile, logs.join(QStringLiteral(" or ")));
        return failure;
    }
    QByteArray content;
    QString reason;
    if (!readRegularFile(path, kFailureLogSizeLimit, &content, &reason)) {
        failure.missing = QStringLiteral("%1 (not read from %2: %3)").arg(row.logFile, folder, reason);
        return failure;
    }
    const Explanation explanation = explainLogOf(row, content);
    if (explanation.ok)
        failure.explanation = explanationText(explanation);
    else
        failure.missing = QStringLiteral("%1 (not a failure log: %2)").arg(row.logFile, explanation.error);
    return failure;
}

// Throws on a wrong command line before the history is opened. The records and logs are all read
// before the output target is created, so a failed read ends the run with no target opened.
int runReport(const CommandLine &line, QTextStream &out)
{
    const QString target = line.value(kHtml);
    if (target.isEmpty())
        throwUsageError(QStringLiteral("report needs --html FILE, the page to write (see %1 report --help)").arg(kReaderName));

    ReportPage page;
    page.writtenUtc = QDateTime::currentDateTimeUtc();
    // The default start counts back from the end, not from now: --until 2026-03-10T12:00Z alone
    // gives a period from 12:00 on the 9th.
    page.until = line.filter().until.isValid() ? line.filter().until : page.writtenUtc;
    page.since = line.filter().since.isValid() ? line.filter().since : page.until.addSecs(-kDefaultPeriodSeconds);
    if (page.since > page.until)
        throwUsageError(QStringLiteral("--since lies after --until: the period is empty"));
    page.source = line.source().describe();

    const std::unique_ptr<HistoryDatabase> history = line.openHistory();
    // The defaults go back into the filter, so that the SQL condition has the same bounds as the
    // buckets of the charts and the heading of the page.
    RowFilter period = line.filter();
    period.since = page.since;
    period.until = page.until;
    const SqlCondition where = period.condition(*history);
    page.summary = summarize(*history, where);
    const ReportFigures figures = reportFigures(*history, where, page.since, page.until, page.summary);
    page.yieldPng = yieldChartPng(figures);
    page.paretoPng = paretoChartPng(figures);
    page.durationPng = durationChartPng(figures);
    const QStringList logs = logDirectories(line);
    // A copy, because `where` must keep standing for all results.
    SqlCondition failures = where;
    failures.add(QStringLiteral("result = ?"), {kResultFailure});
    forEachRow(*history, failures, RowOrder::NewestFirst, kLastFailures,
               [&](const AttemptRow &row) { page.lastFailures << failureOf(row, logs); });

    out.flush();  // standard output may be the target
    OutputTarget output(target);
    output.write(reportHtml(page).toUtf8());
    output.commit();
    // With "-" the page itself went to standard output, and this line would end up behind its
    // closing tag.
    if (target != QLatin1String("-"))
        out << QStringLiteral("report of %1 written to %2\n")
                   .arg(countOf(page.summary.attempts, QStringLiteral("attempt"), QStringLiteral("attempts")), target);
    return 0;
}

} // namespace

ReaderCommand reportCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("report");
    command.synopsis = QStringLiteral("report --html FILE [options]");
    command.summary = QStringLiteral("a period of production as one HTML page with charts");
    command.description = QStringLiteral(
        "Writes one self-contained HTML page for a period (default: the last 24 hours): the totals\n"
        "and first-pass yield, the yield per hour, the failures by step as a Pareto chart, a\n"
        "histogram of attempt durations, the yield per USB port position and per release label,\n"
        "the units flashed more than once, and the last failures with the explanation of their\n"
        "logs. The page needs no network access to be viewed.");
    // runReport reads both the source and the filter from the command line, so it needs both
    // groups of options.
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({kHtml, QStringLiteral("Writes the page to FILE (- for standard output; a FIFO or a character "
                                                "device is written to, never replaced)."),
                          QStringLiteral("FILE")});
        parser.addOption({kLogs, QStringLiteral("Reads the failure logs from DIR (default: Log beside each history "
                                                "file read; none for the central database)."),
                          QStringLiteral("DIR")});
    };
    command.run = runReport;
    return command;
}
