/*
 * Turns a failure log's content into a ReplayableLog, or into a one-line reason why it cannot be
 * replayed. loadReplayableLog guards the file access and hands the bytes to readReplayableLog,
 * which parses them and then checks that the log is whole, that the device's side is in it and
 * that its message names an end point. The first check that fails decides the error, and the file
 * loader puts the path in front of it.
 */
#include "replayable_log.h"

#include "upgrade/protocol.h"

#include <QFile>
#include <QFileInfo>

namespace {

ReplayableLog refuse(const QString &why)
{
    ReplayableLog replayable;
    replayable.error = why;
    return replayable;
}

} // namespace

ReplayableLog readReplayableLog(const QByteArray &content)
{
    const FailureLogParse parse = parseFailureLog(content);
    if (!parse.ok)
        return refuse(QStringLiteral("not a failure log: %1").arg(parse.error));
    const FailureLog &log = parse.log;
    if (log.truncated)
        return refuse(QStringLiteral("the log is cut short: it ends without its failure message"));

    // the tool sends more than handshakes only once the device has answered
    bool received = false;
    // An entry that is not a sent one sets received for the rest of the log. Until then only
    // handshakes may be sent, so a log of unanswered handshakes passes this loop.
    for (const LogEntry &entry : log.entries) {
        if (entry.kind != LogEntry::Kind::Sent)
            received = true;
        else if (!received && entry.bytes != CmdHandshake)
            return refuse(QStringLiteral("not a failure log: line %1 sends %2 before the device answered anything "
                                         "(the log holds lines of the tool only)")
                              .arg(entry.lineNumber)
                              .arg(QString::fromLatin1(entry.bytes.left(8).toHex(' '))));
    }
    const std::optional<AttemptEndPoint> end = loggedEnd(log);
    if (!end)
        return refuse(QStringLiteral("the log ends with \"%1\", which names no step an attempt fails at")
                          .arg(log.message.left(60)));
    ReplayableLog replayable;
    replayable.ok = true;
    replayable.log = log;
    replayable.end = *end;
    return replayable;
}

bool loadReplayableLog(const QString &path, ReplayableLog *log, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    // A missing path has size 0 and passes this check and the one above, so open() below reports
    // it.
    if (info.size() > kFailureLogSizeLimit) {
        *error = QStringLiteral("%1: not a failure log (%2 bytes, more than %3; a failure log is far smaller)")
                     .arg(path)
                     .arg(info.size())
                     .arg(kFailureLogSizeLimit);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot read the file (%2)").arg(path, file.errorString());
        return false;
    }
    // one byte more than allowed: a file that grew meanwhile is still refused
    const QByteArray content = file.read(kFailureLogSizeLimit + 1);
    if (content.size() > kFailureLogSizeLimit) {
        *error = QStringLiteral("%1: not a failure log (more than %2 bytes)").arg(path).arg(kFailureLogSizeLimit);
        return false;
    }
    *log = readReplayableLog(content);
    // By now *log is overwritten, refused or not; the earlier failures leave it untouched.
    if (!log->ok) {
        *error = QStringLiteral("%1: %2").arg(path, log->error);
        return false;
    }
    return true;
}
