#pragma once

#include "diagnosis/attempt_end.h"
#include "diagnosis/failure_log.h"

#include <QByteArray>
#include <QString>

// A failure log that can be replayed as an emulated unit: the tool's log lines, whole, closed
// by a message that names how the attempt ended. Anything else is refused with one line.
struct ReplayableLog {
    bool ok = false;
    QString error; // why the content cannot be replayed, one line
    FailureLog log;
    AttemptEndPoint end;
};

// `content` is the whole file, read only when it is no larger than kFailureLogSizeLimit
ReplayableLog readReplayableLog(const QByteArray &content);

// reads the file and checks it; false with one line in `error` (naming the file) when it
// cannot be read or replayed. A file over kFailureLogSizeLimit is refused unread.
bool loadReplayableLog(const QString &path, ReplayableLog *log, QString *error);
