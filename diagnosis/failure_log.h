#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A failure log read back into what the tool wrote: one entry per "OUT:  " and "IN:  " line,
// the log-full marker lines, and the failure message the log ends with.

struct LogEntry {
    enum class Kind {
        Sent,      // an "OUT:  " line: bytes sent
        Received,  // an "IN:  " line: everything waiting in the receive buffer at one examination
        Omitted,   // the log-full marker: received bytes counted instead of listed
    };
    Kind kind = Kind::Sent;
    QByteArray bytes;
    qint64 omittedBytes = 0;
    int lineNumber = 0; // counted from 1
};

struct FailureLog {
    QList<LogEntry> entries;
    QString message;        // the failure message after the last line; empty when it is missing
    bool truncated = false; // the file ends inside a line or before the failure message
};

struct FailureLogParse {
    bool ok = false;
    FailureLog log;
    QString error; // one line saying why the content is not a failure log
};

// Reads the content of a failure log. A log cut short (ending inside a line, or without its
// message) is read up to its last whole line and marked truncated; anything else that is not
// made of the tool's log lines is refused with the first line that does not fit.
FailureLogParse parseFailureLog(const QByteArray &content);

// a failure log is never near this size; bigger files are refused unread
constexpr qint64 kFailureLogSizeLimit = 64 * 1024 * 1024;
