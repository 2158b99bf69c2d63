#pragma once

#include <QString>

// A file no program may write while this lives, whoever runs it: mode 0444, and, for root (who
// writes any file whatever its mode), the file system's immutable attribute. The file's mode and
// attributes are put back when it goes, so that its folder can be removed.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // empty when the file is read-only now; else why it could not be made so
    QString problem() const { return why; }

private:
    QString filePath;
    QString why;
    bool immutable = false;
};
