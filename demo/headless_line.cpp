#include "headless_line.h"

#include "demo_line.h"
#include "demo_options.h"

#include "emulator/production_line.h"
#include "flash_command.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int runHeadlessLine(emu::UsbBus &bus, const DemoOptions &options, const QString &imagePath)
{
    emu::ProductionLine line(&bus);
    for (int position = 1; position <= options.devices; ++position)
        line.append(std::make_shared<emu::FamilyDevice>(
            demoDeviceOptions(position, position == options.wrongModelPosition())));

    // a new failure log: the device that failed is taken off, and the next one comes; the logs
    // of an earlier run in the same directory are no failure of this one
    const auto logNames = [] {
        const QStringList names = QDir(QStringLiteral("Log")).entryList(QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    };
    QSet<QString> logsSeen = logNames();
    QTimer logWatch;
    QObject::connect(&logWatch, &QTimer::timeout, [&] {
        const QSet<QString> now = logNames();
        const int newLogs = int((now - logsSeen).size());
        for (int i = 0; i < newLogs; ++i)
            QTimer::singleShot(DemoLine::kTakeOffDelayMs, &line, [&line] { line.takeOffCurrent(); });
        logsSeen = now;
    });
    logWatch.start(100);
    line.start();

    QStringList arguments = {QStringLiteral("--image"), imagePath, QStringLiteral("--wait"), QStringLiteral("--count"),
                             QString::number(options.devices)};
    if (options.fastLine)
        arguments << QStringLiteral("--fast");
    // the demo's units are new ones each run, though their serial numbers repeat from run to
    // run: a directory used before must not leave them alone as passed before
    arguments << QStringLiteral("--again");
    if (!options.historyService.isEmpty())
        arguments << QStringLiteral("--history-service") << options.historyService;
    std::printf("firmware-line-flash %s\n", qPrintable(arguments.join(QLatin1Char(' '))));
    std::fflush(stdout);

    QFile out;
    QFile err;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    return runFlashCommand(arguments, out, err, ::isatty(STDOUT_FILENO) == 1);
}
