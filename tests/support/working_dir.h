#pragma once

#include <QString>
#include <QTemporaryDir>

// Moves the process into a fresh temporary directory for as long as it lives, and back
// again afterwards; the directory is removed with it.
class ScopedWorkingDir
{
public:
    ScopedWorkingDir();
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir &) = delete;
    ScopedWorkingDir &operator=(const ScopedWorkingDir &) = delete;

    QString path() const { return dir.path(); }
    // absolute path of a file in the directory
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};
