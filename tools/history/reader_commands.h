#pragma once

#include "reader_command.h"

#include <QStringList>
#include <QVector>

class QTextStream;

// every subcommand of firmware-line-history, in the order the help lists them
const QVector<ReaderCommand> &readerCommands();

// the program's help: what it reads and its commands
QString overviewHelp();

// Runs the command line (without the program's name): a usage error or a history that
// cannot be read gives one line on err and the exit status of ReaderError.
int runReader(const QStringList &arguments, QTextStream &out, QTextStream &err);
