#pragma once

#include <QString>

#include <memory>

class QByteArray;
class QFile;
class QFileDevice;
class QSaveFile;

// Where a command writes its document (export --csv FILE, report --html FILE):
//  - "-" is standard output;
//  - a FIFO or a character device (a terminal, /dev/null) is written to as a stream, as it
//    is: it is never replaced by a regular file;
//  - a regular file, or a name not taken yet, is written whole or not at all (QSaveFile), so
//    that a document cut short never looks complete;
//  - anything else (a directory, a socket, a block device) is refused with one line.
class OutputTarget
{
public:
    // throws ReaderError: usage for a refused kind of file, source when it cannot be opened
    explicit OutputTarget(const QString &name);
    ~OutputTarget();

    // writes the bytes at once; throws ReaderError ("cannot write NAME: reason") when they
    // did not go
    void write(const QByteArray &bytes);
    // ends the writing; throws ReaderError ("cannot write NAME: reason") when it failed
    void commit();

private:
    QFileDevice &device();

    QString name;
    std::unique_ptr<QSaveFile> saveFile;
    std::unique_ptr<QFile> stream;
};
