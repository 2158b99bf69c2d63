// firmware-line-flash: writes a firmware image into devices of the family without a window,
// for test stations, scripts and the factory's systems

#include "flash_command.h"

#include "shutdown/termination_signals.h"
#include "tools/arguments_text.h"
#include "startup/standard_descriptors.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    // a signal from the first moment on is handled once the run can answer it
    holdTerminationSignals();
    if (const int index = firstArgumentNotUtf8(argc, argv)) {
        std::fprintf(stderr, "firmware-line-flash: argument %d is not UTF-8 text; a file name in another "
                             "encoding cannot be used: rename the file\n", index);
        return 2;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("firmware-line-flash"));
    QFile out;
    QFile err;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    return runFlashCommand(QCoreApplication::arguments().mid(1), out, err, ::isatty(STDOUT_FILENO) == 1);
}
