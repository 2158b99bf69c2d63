#pragma once

#include <QByteArray>
#include <QString>

// Reads a file a command was pointed at (a failure log), only when it is a regular file:
// a FIFO would hang the reader, a link to a device (/dev/zero) would never end. At most
// `limit` bytes are read; a longer file is refused. False with a short reason ("not a regular
// file", "N bytes, more than ...", or the system's) when the file is not read.
bool readRegularFile(const QString &path, qint64 limit, QByteArray *content, QString *reason);
