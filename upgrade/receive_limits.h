#pragma once

#include <QByteArray>
#include <QString>

// Bounds on what a device that floods its port can make the reply handler keep and log.
// Both lie far above anything a normal attempt reaches: the longest reply is 13 bytes, and
// the whole log of a 256 KiB image is about 0.8 M characters.

// receive buffer bytes kept while a step waits
constexpr int kKeptReceiveBytes = 4 * 1024;
// log length from which received bytes are counted on a marker line instead of logged
constexpr int kLogTextLimit = 4 * 1024 * 1024;

// After a wait: keeps the first kKeptReceiveBytes of the buffer. A wait means that no
// awaited reply byte is in the buffer, or that the fields read from its start do not fit,
// so dropping the tail changes no later decision.
void limitWaitingBuffer(QByteArray &buffer);

// Appends the "IN:  " line of `buffer` to `log`. When the line would take the log past
// kLogTextLimit, it is left out and `newBytes` (the bytes of `buffer` read by this call)
// are counted on one marker line at the end of the log instead, made or updated here.
void appendReceivedLine(QString &log, const QByteArray &buffer, int newBytes);

// the marker line that counts `bytes` received bytes left out of the log
QString omittedBytesLine(qint64 bytes);
