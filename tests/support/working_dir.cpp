/*
 * Saves the current directory before leaving it, and restores it on destruction.
 */
#include "working_dir.h"

#include <QDir>

ScopedWorkingDir::ScopedWorkingDir()
    : previous(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
}

ScopedWorkingDir::~ScopedWorkingDir()
{
    QDir::setCurrent(previous);
}
