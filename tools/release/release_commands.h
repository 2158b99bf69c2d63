#pragma once

#include "release_command.h"

#include <QStringList>
#include <QVector>

class QTextStream;

// every form of firmware-line-release, in the order the help lists them
const QVector<ReleaseCommand> &releaseCommands();

// Runs the command line (without the program's name): a usage error or a failure gives one
// line on err and the exit status of ReleaseToolError.
int runReleaseTool(const QStringList &arguments, QTextStream &out, QTextStream &err);
