#include "attempt_log.h"

#include <QLocale>

namespace {

const QString kOmittedPrefix = QString::fromLatin1(kInPrefix) + QStringLiteral("[log full: ");
const QString kOmittedSuffix = QStringLiteral(" received bytes not logged]\n");

// start of the marker line the log ends with, or -1
int trailingMarker(const QString &log, qint64 *bytes)
{
    if (!log.endsWith(kOmittedSuffix))
        return -1;
    const int suffixStart = log.size() - kOmittedSuffix.size();
    const int start = suffixStart > 0 ? log.lastIndexOf(QLatin1Char('\n'), suffixStart - 1) + 1 : 0;
    if (!log.midRef(start).startsWith(kOmittedPrefix))
        return -1;
    const int countStart = start + kOmittedPrefix.size();
    const int countSize = suffixStart - countStart;
    if (countSize <= 0)
        return -1;
    bool ok = false;
    *bytes = log.midRef(countStart, countSize).toLongLong(&ok);
    return ok ? start : -1;
}

} // namespace

QString hexLine(const char *prefix, const QByteArray &bytes)
{
    return QLatin1String(prefix) + QLatin1String(bytes.toHex(' ')) + QLatin1Char('\n');
}

void appendSentLine(QString &log, const QByteArray &bytes)
{
    log += hexLine(kOutPrefix, bytes);
}

QString omittedBytesLine(qint64 bytes)
{
    return kOmittedPrefix + QString::number(bytes) + kOmittedSuffix;
}

void appendReceivedLine(QString &log, const QByteArray &buffer, int newBytes)
{
    // each byte takes three characters: two digits and a space or the line feed
    const qint64 lineSize = qint64(qstrlen(kInPrefix)) + 3 * qint64(buffer.size());
    if (log.size() + lineSize <= kLogTextLimit) {
        log += hexLine(kInPrefix, buffer);
        return;
    }
    qint64 omitted = 0;
    const int marker = trailingMarker(log, &omitted);
    if (marker >= 0)
        log.truncate(marker);
    log += omittedBytesLine(omitted + newBytes);
}

void appendClosingMessage(QString &log, const QString &message)
{
    log += message;
}

QString logFileName(const QDateTime &when, int ordinal)
{
    QString name = QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm-ss"))
                   + QStringLiteral("log");
    if (ordinal > 1)
        name += QLatin1Char('-') + QString::number(ordinal);
    return name + QStringLiteral(".txt");
}
