// firmware-line-history replay: a failure log replayed as an emulated unit against today's
// engine. The unit and the engine run in firmware-line-replay, a program beside this one that
// links the emulator (which the reader never does); this command checks the command line and
// the log, then hands over to it.

#include "command_line.h"
#include "diagnosis/replayable_log.h"
#include "reader_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// kImage and kFast serve both where the options are declared and where they are read. The
// spellings handed to the runner are written out in runReplay and have to match the options its
// main() declares.
const QString kImage = QStringLiteral("image");
const QString kFast = QStringLiteral("fast");
const QString kRunner = QStringLiteral("firmware-line-replay");

// Never returns a value: each failure throws, and on success execv puts the runner in this
// process's place, so the status the shell sees is the runner's.
int runReplay(const CommandLine &line, QTextStream &out)
{
    const QStringList arguments = line.positionalArguments();
    if (arguments.isEmpty())
        throwUsageError(QStringLiteral("replay needs the failure log to replay (see %1 replay --help)").arg(kReaderName));
    const QString path = arguments.first();
    ReplayableLog log;
    QString error;
    // Loaded here only to refuse a bad log early; the runner gets the path and loads it again. It
    // is thrown as a usage error to give the status 2 that the help text promises.
    if (!loadReplayableLog(path, &log, &error))
        throwUsageError(error);

    // Looked for in this program's own directory, not along PATH, so a runner installed elsewhere
    // is not picked up.
    const QString runner = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kRunner;
    if (!QFileInfo(runner).isExecutable())
        throwUsageError(QStringLiteral("replay needs %1 beside this program; it links the emulated devices, so it "
                                       "is built with them (BOOT_BUILD_EMULATOR) and not installed: run replay "
                                       "from a build tree").arg(kRunner));
    QStringList handed{path};
    if (line.isSet(kImage))
        handed << QStringLiteral("--image") << line.value(kImage);
    if (line.isSet(kFast))
        handed << QStringLiteral("--fast");
    if (line.json())
        handed << QStringLiteral("--json");

    // execv discards this process's buffers, so output still held in them would be lost. `out`
    // goes first, as it may itself write into stdout's buffer.
    out.flush();
    std::fflush(stdout);
    // Owns the bytes that argv points into, so it must neither change nor go away between the loop
    // below and execv. The runner's path comes first, as argv[0].
    QList<QByteArray> encoded{QFile::encodeName(runner)};
    for (const QString &argument : handed)
        encoded << QFile::encodeName(argument);
    std::vector<char *> argv;
    // By reference, because data() of a copy would dangle after each turn. For "replay a.log
    // --fast" the array holds the runner's path, a.log, --fast and the closing null.
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    // execv comes back only when it failed.
    throwUsageError(QStringLiteral("cannot run %1: %2").arg(runner, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

ReaderCommand replayCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("replay");
    command.synopsis = QStringLiteral("replay LOGFILE [--image FILE] [--fast] [--json]");
    command.summary = QStringLiteral("a failure log replayed as an emulated unit against today's tool");
    command.description = QStringLiteral(
        "Runs today's upgrade engine, in this process and without a window, against an emulated unit\n"
        "that answers as the device of the failure log did: each command, each data block by its\n"
        "number, silence where the log ends without a reply. Prints the log's verdict and step beside\n"
        "today's and the first difference. Without --image, the image is rebuilt from the frames the\n"
        "log holds. Exit status: 0 the same verdict and step, 1 they differ, 2 a wrong command line or\n"
        "a file that is no whole failure log.");
    // The log file is the whole input, so the options for a database and for filters are not
    // offered.
    command.sharedOptions = ReaderCommand::JsonOption;
    // This sets only the upper limit; a missing log is refused by runReplay.
    command.maxArguments = 1;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("LOGFILE"), QStringLiteral("The failure log to replay."));
        parser.addOption({kImage, QStringLiteral("Send this image instead of the one rebuilt from the log."),
                          QStringLiteral("FILE")});
        parser.addOption({kFast, QStringLiteral("Run with the fast line timing (FastLine=true).")});
    };
    command.run = runReplay;
    return command;
}
