// The demo: the tool's real window in a process that also hosts an emulated production line,
// so that anyone can watch whole upgrades, a failure and repeat mode without a device.

#include "central_catch_up.h"
#include "demo_line.h"
#include "demo_options.h"
#include "demo_workspace.h"
#include "headless_line.h"
#include "line_readings.h"
#include "quit_on_signal.h"
#include "sample_image.h"
#include "unattended_operator.h"

#include "app/boot.h"
#include "app/window_title.h"
#include "emulator/boot_loader_model.h"
#include "emulator/preload.h"
#include "emulator/usb_bus.h"
#include "history/history_schema.h"
#include "operator/harmless_warnings.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kSetupError = 2;

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// the end of the line's output: its history's summary, the line report and why the odd
// device failed, all read back from the working directory
void sayLineReadings(const QList<DeviceVerdict> &verdicts, int failingPosition)
{
    say(historySummary());
    say(lineReport());
    say(failureExplanation(verdicts, failingPosition));
}

// the window's sync sends the last records while the demo waits; what is still unsent at the
// limit stays in history.sqlite for the tool's next start
void exitOnceSentCentrally(const QString &service, int exitCode)
{
    auto *catchUp = new CentralCatchUp(QDir::current().absoluteFilePath(kHistoryFileName), kCentralCatchUpLimit,
                                       QCoreApplication::instance());
    QObject::connect(catchUp, &CentralCatchUp::finished, [service, exitCode](int unsent, const QString &reason) {
        if (unsent == 0)
            say(QStringLiteral("central history: every record of this line is in the database of service %1")
                    .arg(service));
        else if (unsent > 0)
            say(QStringLiteral("central history: not every record reached service %1 within %2 s (%3 unsent); "
                               "they wait in history.sqlite for the tool's next start")
                    .arg(service)
                    .arg(kCentralCatchUpLimit.count())
                    .arg(unsent));
        else
            say(QStringLiteral("central history: cannot read history.sqlite: %1").arg(reason));
        QCoreApplication::exit(exitCode);
    });
    catchUp->start();
}

// the window, and with it the sync, closed with the cut-off attempt: nothing more is sent now
void sayCentralCutOff(const QString &service, int exitCode)
{
    say(QStringLiteral("central history: the line was cut off; records not yet in the database of service %1 "
                       "wait in history.sqlite for the tool's next start")
            .arg(service));
    QCoreApplication::exit(exitCode);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "demo: %s\n", text.toUtf8().constData());
    return kSetupError;
}

} // namespace

int main(int argc, char *argv[])
{
    // the options come before the GUI: the help and a mistyped option need no display
    DemoOptions options;
    {
        QCoreApplication commandLine(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("boot-demo"));
        QString message;
        bool isError = false;
        if (!parseDemoOptions(QCoreApplication::arguments(), options, message, isError)) {
            if (!isError) {
                say(message);
                return 0;
            }
            return fail(message);
        }
    }

    // the emulated bus needs the umockdev preload in this very process
    if (!emu::relaunchUnderPreload(argv))
        return kSetupError;
    const HarmlessWarningFilter harmless;

    // the unattended operator answers Qt's own file dialog; a platform dialog is out of its reach
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // headless: no window, and no display asked for
    std::unique_ptr<QCoreApplication> app;
    if (options.headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("boot-demo"));
    // headless, the command handles the signals itself, as it does on a station
    if (!options.headless)
        quitOnTerminationSignals();

    QString error;
    const QString dir = makeDemoDirectory(options.dir, error);
    if (dir.isEmpty())
        return fail(error);
    if (!QDir::setCurrent(dir))
        return fail(QStringLiteral("cannot change into %1").arg(dir));
    say(QStringLiteral("demo working directory: %1").arg(dir));

    const QByteArray image = sampleImage(emu::kDefaultChipModel);
    if (!writeDemoFiles(image, options.fastLine, options.historyService, error))
        return fail(error);
    const QString imagePath = QDir(dir).absoluteFilePath(kSampleImageName);
    if (options.fastLine)
        say(QStringLiteral("fast line timing: FastLine=true in the settings file"));
    if (!options.historyService.isEmpty())
        say(QStringLiteral("central history: HistoryService=%1 in the settings file").arg(options.historyService));
    say(QStringLiteral("sample image: %1 (%2 bytes); failure logs go to %3/Log")
            .arg(imagePath)
            .arg(image.size())
            .arg(dir));

    emu::UsbBus bus;
    if (!bus.isActive())
        return fail(QStringLiteral("the emulated USB bus is not available: %1").arg(bus.errorString()));

    if (options.headless) {
        const int exitCode = runHeadlessLine(bus, options, imagePath);
        // the line brings one device with a wrong chip model: exit code 1 is the line as expected
        say(QStringLiteral("firmware-line-flash ended with exit code %1 (1 expected: device %2 has a wrong chip "
                           "model)")
                .arg(exitCode)
                .arg(options.wrongModelPosition()));
        return exitCode == 1 ? 0 : 1;
    }

    auto window = std::make_unique<Boot>();
    window->setWindowTitle(kWindowTitle);

    DemoLine line(&bus, window.get(), options.devices, options.wrongModelPosition(), image);
    if (!line.isWatching())
        return fail(QStringLiteral("the window lacks the counters or the status bar the line watches"));
    QObject::connect(&line, &DemoLine::deviceArrived, [&line](int position) {
        say(QStringLiteral("line: device %1/%2 arrived").arg(position).arg(line.count()));
    });
    QObject::connect(&line, &DemoLine::deviceJudged, [](const DeviceVerdict &verdict) { say(verdictLine(verdict)); });

    std::unique_ptr<UnattendedOperator> unattended;
    if (options.unattended) {
        unattended = std::make_unique<UnattendedOperator>(window.get(), &line, imagePath, options.effectiveTimeout());
        QObject::connect(unattended.get(), &UnattendedOperator::finished, [&line, &options, &window](int exitCode) {
            const bool cutOff = line.cutShort();
            if (cutOff)
                say(verdictLine(line.verdicts().last()));
            say(summaryLine(line.verdicts(), line.count()));
            // the window records the last verdict after the counters the line watches have
            // moved: read the history once the event loop has come round
            QTimer::singleShot(0, [&line, &options, &window, exitCode, cutOff] {
                // closed as an operator closes it, the window records the attempt it cut off
                if (cutOff)
                    window.reset();
                sayLineReadings(line.verdicts(), options.wrongModelPosition());
                if (options.historyService.isEmpty())
                    QCoreApplication::exit(exitCode);
                else if (cutOff)
                    sayCentralCutOff(options.historyService, exitCode);
                else
                    exitOnceSentCentrally(options.historyService, exitCode);
            });
        });
    } else {
        QObject::connect(&line, &DemoLine::finished, [&line, &options] {
            say(summaryLine(line.verdicts(), line.count()));
            QTimer::singleShot(0, [&line, &options] { sayLineReadings(line.verdicts(), options.wrongModelPosition()); });
        });
        say(QStringLiteral("%1 devices on the line; device %2 reports a wrong chip model. Press File (the "
                           "dialog opens on the sample image), then Repeat and Scan, or Scan and UpGrade "
                           "for each device. A failed device is taken off the line; press Scan for the next.")
                .arg(options.devices)
                .arg(options.wrongModelPosition()));
    }

    window->show();
    line.start();
    if (unattended)
        unattended->start();

    const int exitCode = app->exec();
    // closing the window or an interrupt ends an unattended run before its verdict
    if (unattended && !unattended->hasFinished())
        return exitCode != 0 ? exitCode : 1;
    return exitCode;
}
