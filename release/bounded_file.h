#pragma once

#include <QByteArray>
#include <QString>

// A file read whole, and only when it is a regular file of at most `maxBytes`: a FIFO, a
// device node or a directory in its place is refused at once, without waiting for a writer
// and without reading it.
struct BoundedRead
{
    bool ok = false;
    QByteArray bytes;
    QString error; // why it was not read, e.g. "is a directory"; empty when ok
};

BoundedRead readRegularFile(const QString &path, qint64 maxBytes);
