#pragma once

#include <QByteArray>
#include <QString>

// Reading and writing the files of firmware-line-release. Each throws ReleaseToolError (failed) naming the
// file and the reason.

// creates `path` with `mode` and writes `bytes`; never replaces anything already there (a
// file, a dangling link, a FIFO, ...); the mode is set whatever the umask
void writeNewFile(const QString &path, const QByteArray &bytes, unsigned mode);

// replaces `path` as a whole: a reader sees the old file or the new one, never a part
void replaceFile(const QString &path, const QByteArray &bytes);

// true when anything stands at `path`, a dangling symbolic link included
bool pathTaken(const QString &path);

// reads a file the command needs (a list, a key, an image): a regular file of at most
// `maxBytes`, or ReleaseToolError (failed) naming it
QByteArray readInputFile(const QString &path, qint64 maxBytes);
