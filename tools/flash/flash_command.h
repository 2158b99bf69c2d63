#pragma once

#include <QStringList>

class QIODevice;

// The whole command: parses the arguments, runs the flash run in the event loop of the
// QCoreApplication that must exist, with SIGINT, SIGTERM and SIGHUP handled and SIGPIPE
// ignored, and gives the exit code.
// `terminal`: standard output is a terminal, which gets a progress bar.
int runFlashCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, bool terminal);
