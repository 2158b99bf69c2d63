#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// Saves a failure log under `dirPath` with the name of logFileName(when, ordinal), taking the
// first ordinal whose name is free: an earlier log is never replaced. The content is written
// to a hidden temporary file (".unsaved-log-…", which no log name can match) in the same
// directory, synced, and only then given its name, so that no name ever stands for a partial
// log; the directory is synced after the rename. The log gets the mode of any new file under
// the process's umask. True when the log is saved
// (*savedPath: its path); false with *error saying why (the temporary file is removed).
bool saveLogFile(const QString &dirPath, const QDateTime &when, const QByteArray &content,
                 QString *savedPath, QString *error);

// The same with the names `nameOf` gives for ordinals 1, 2, ... instead of logFileName's.
bool saveLogFile(const QString &dirPath, const std::function<QString(int ordinal)> &nameOf,
                 const QByteArray &content, QString *savedPath, QString *error);
