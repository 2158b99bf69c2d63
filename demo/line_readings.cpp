#include "line_readings.h"

#include "history/history_schema.h"
#include "reader_commands.h"

#include <QDir>
#include <QTextStream>

namespace {

QString headed(const QString &heading, const QString &body)
{
    return QStringLiteral("\n%1:\n%2").arg(heading, body);
}

// what the reader writes for the command line (without the program's name), its error line
// included, trimmed; it reads the line's history.sqlite in the working directory, named, so
// that it has no need to say which file it found
QString readerOutput(QStringList arguments)
{
    arguments << QStringLiteral("--db") << kHistoryFileName;
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    runReader(arguments, outStream, errStream);
    outStream.flush();
    errStream.flush();
    return (out + err).trimmed();
}

} // namespace

QString historySummary()
{
    return headed(QStringLiteral("history of this line (firmware-line-history summary)"),
                  readerOutput({QStringLiteral("summary")}));
}

QString lineReport()
{
    // the absolute path, so that the reader's answer says where the page is
    const QString target = QDir::current().absoluteFilePath(kLineReportName);
    return headed(QStringLiteral("line report (firmware-line-history report --html %1)").arg(kLineReportName),
                  readerOutput({QStringLiteral("report"), QStringLiteral("--html"), target}));
}

QString failureExplanation(const QList<DeviceVerdict> &verdicts, int position)
{
    for (const DeviceVerdict &verdict : verdicts) {
        if (verdict.position != position)
            continue;
        if (verdict.cutOff)
            return QStringLiteral("\ndevice %1 was cut off before its verdict: no failure log to explain").arg(position);
        if (verdict.logFile.isEmpty())
            return QStringLiteral("\ndevice %1 left no failure log to explain").arg(position);
        // relative to the working directory, as an engineer standing there would name it
        const QString log = QDir::current().relativeFilePath(verdict.logFile);
        return headed(QStringLiteral("why device %1 failed (firmware-line-history explain \"%2\")").arg(position).arg(log),
                      readerOutput({QStringLiteral("explain"), log}));
    }
    return QStringLiteral("\ndevice %1 never arrived: no failure log to explain").arg(position);
}
