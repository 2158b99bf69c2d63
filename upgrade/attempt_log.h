#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The log of an upgrade attempt, kept by its UpgradeAttempt while it runs and written to
// Log/ when it fails. One line per byte string sent, one per examination of the received
// bytes, every byte as two lower-case hex digits separated by single spaces; the message of
// the failure closes it, with no line feed of its own:
//
//   OUT:  1e 4e 51 4d
//   IN:  78
//   OUT:  f0 56 45 52
//   upgrade fail 2
//
// A device that floods its port cannot make the log grow without bound: the lines of received
// bytes take at most kLogTextLimit characters of an attempt's log. The bytes past that are
// only counted, on one marker line per attempt, standing where the first of them would have
// been logged and holding the total:
//
//   IN:  [log full: 1048576 received bytes not logged]
//
// Only received bytes count: the replies of a normal attempt take a few kilobytes, however
// large its image (whose data frames alone fill about 3 characters per byte).

inline constexpr char kOutPrefix[] = "OUT:  ";
inline constexpr char kInPrefix[] = "IN:  ";

// characters of received-byte lines an attempt's log holds at most; further received bytes
// are counted on the marker line instead of logged
constexpr int kLogTextLimit = 4 * 1024 * 1024;

// what the log of one attempt holds of the received bytes; starts afresh with the log
struct ReceivedLogCount {
    qint64 loggedCharacters = 0; // of the "IN:  " lines
    qint64 omittedBytes = 0;     // counted on the marker line
    int markerStart = -1;        // where the marker line stands in the log; -1 while there is none
};

// prefix, then the bytes in hex, then a line feed: hexLine(kOutPrefix, "\xf0VER") is
// "OUT:  f0 56 45 52\n"
QString hexLine(const char *prefix, const QByteArray &bytes);

// appends the "OUT:  " line of bytes sent
void appendSentLine(QString &log, const QByteArray &bytes);

// Appends the "IN:  " line of `buffer` to `log`. When the line would take the received-byte
// lines past kLogTextLimit, it is left out and `newBytes` (the bytes of `buffer` read by this
// call) are counted on the attempt's one marker line instead: made at the end of the log the
// first time, updated in place afterwards. `count` belongs to `log` and tracks both.
void appendReceivedLine(QString &log, ReceivedLogCount &count, const QByteArray &buffer, int newBytes);

// the marker line that counts `bytes` received bytes left out of the log
QString omittedBytesLine(qint64 bytes);

// closes the log with the failure message the status bar shows
void appendClosingMessage(QString &log, const QString &message);
