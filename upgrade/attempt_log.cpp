#include "attempt_log.h"


namespace {

const QString kOmittedPrefix = QString::fromLatin1(kInPrefix) + QStringLiteral("[log full: ");
const QString kOmittedSuffix = QStringLiteral(" received bytes not logged]\n");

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

void appendReceivedLine(QString &log, ReceivedLogCount &count, const QByteArray &buffer, int newBytes)
{
    // each byte takes three characters: two digits and a space or the line feed
    const qint64 lineSize = qint64(qstrlen(kInPrefix)) + 3 * qint64(buffer.size());
    if (count.markerStart < 0 && count.loggedCharacters + lineSize <= kLogTextLimit) {
        log += hexLine(kInPrefix, buffer);
        count.loggedCharacters += lineSize;
        return;
    }
    if (count.markerStart < 0) {
        count.markerStart = log.size();
        log += omittedBytesLine(0);
    }
    // only the digits change: the text after them moves only when they grow by one
    const QString before = QString::number(count.omittedBytes);
    count.omittedBytes += newBytes;
    log.replace(count.markerStart + kOmittedPrefix.size(), before.size(),
                QString::number(count.omittedBytes));
}

void appendClosingMessage(QString &log, const QString &message)
{
    log += message;
}
