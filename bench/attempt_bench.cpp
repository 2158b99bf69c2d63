// Whole upgrade attempts of the real window against emulated devices, with the standard and
// with the fast line timing: against a device that answers at once, the time each attempt
// takes beside the least time the protocol's own timers allow, the CPU it costs, the memory
// the process keeps; against that device and one with realistic costs, both timings side by
// side, and the pace of repeat mode on a line of devices.
// Reports figures; fails only when an attempt does not succeed.

#include "figures_report.h"
#include "mode_comparison.h"
#include "operator_driver.h"
#include "process_usage.h"
#include "protocol_floor.h"
#include "timed_device.h"

#include "app/boot.h"
#include "emulator/boot_loader_model.h"
#include "emulator/device_profiles.h"
#include "emulator/family_device.h"
#include "emulator/preload.h"
#include "emulator/production_line.h"
#include "emulator/usb_bus.h"
#include "history/station_history.h"
#include "operator/harmless_warnings.h"
#include "settings/settings.h"
#include "files/image_layout.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

constexpr int kImageBytes = 256 * 1024;
constexpr int kDefaultRuns = 10;
constexpr int kLineDevices = 20;
// time allowed beyond the floor before a missing verdict counts as a failed run
constexpr int kVerdictGraceMs = 30000;
// after a success verdict the window scans by itself once; the next attempt waits for that
constexpr int kSettleMs = int(kRescanDelay.count()) + 200;

// an ordinary image of the model the emulated boot loader reports, its size field filled in
QByteArray makeImage()
{
    QByteArray image(kImageBytes, '\0');
    std::mt19937 random(1);
    for (char &byte : image)
        byte = static_cast<char>(random());
    image[kBootFlagOffset] = '0';
    image.replace(kChipModelOffset, kChipModelSize, emu::kDefaultChipModel);
    for (int i = 0; i < 4; ++i)
        image[kSizeFieldOffset + i] = static_cast<char>((quint32(kImageBytes) >> (8 * i)) & 0xFF);
    return image;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    for (int waited = 0; !condition(); waited += 5) {
        if (waited >= timeoutMs)
            return false;
        pumpEvents(5);
    }
    return true;
}

// replies the tool accepted in the attempt whose boot-loader messages are `messages`: one
// per message after the handshake, and the handshake's own
int acceptedRepliesSeen(const QStringList &messages)
{
    int sent = 0;
    for (const QString &name : messages)
        sent += name != QLatin1String("handshake");
    return sent + 1;
}

// the end of every failure log the window wrote, lines cut short: the hex of whole frames
// is of no help here
void printFailureLogTail(const QString &logDir)
{
    constexpr int kLines = 12;
    constexpr int kLineChars = 160;
    const QStringList names = QDir(logDir).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile log(QDir(logDir).filePath(name));
        if (!log.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        std::fprintf(stderr, "--- end of failure log %s\n", qPrintable(name));
        for (int i = qMax(0, lines.size() - kLines); i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", qPrintable(lines[i].left(kLineChars)));
    }
}

// CPU times taken when UpGrade is pressed
struct CpuBefore {
    CpuTimes process;
    CpuTimes gui;
};

// the device's answer to block 0 of an ordinary image: after the handshake, chip model, set
// parameters, switch clock and start boot
constexpr int kFirstBlockAnswer = 5;

// the figures of one attempt from UpGrade at `startNs` to its verdict, split at the
// device's first and last answer
AttemptFigures attemptFigures(qint64 startNs, const OperatorDriver::Verdict &verdict, const CpuBefore &cpuBefore,
                              const TimedDevice &device, int blockTotal)
{
    const QVector<qint64> &answersNs = device.answersNs();
    const CpuTimes cpu = verdict.cpu - cpuBefore.process;
    AttemptFigures a;
    a.guiThreadSeconds = (verdict.guiCpu - cpuBefore.gui).total();
    a.wallMs = double(verdict.atNs - startNs) / 1e6;
    a.userSeconds = cpu.userSeconds;
    a.systemSeconds = cpu.systemSeconds;
    a.toFirstAnswerMs = double(answersNs.first() - startNs) / 1e6;
    a.exchangeMs = double(answersNs.last() - answersNs.first()) / 1e6;
    a.toVerdictMs = double(verdict.atNs - answersNs.last()) / 1e6;
    const int endFrameAnswer = kFirstBlockAnswer + blockTotal;
    if (endFrameAnswer < answersNs.size()) {
        a.transferMs = double(answersNs[endFrameAnswer] - answersNs[kFirstBlockAnswer]) / 1e6;
        a.transferCpuSeconds =
            device.answersCpuSeconds()[endFrameAnswer] - device.answersCpuSeconds()[kFirstBlockAnswer];
    }
    QVector<double> roundTrips;
    for (int i = 1; i < answersNs.size(); ++i)
        roundTrips << double(answersNs[i] - answersNs[i - 1]) / 1e6;
    const Spread spread = spreadOf(roundTrips);
    a.roundTripMedianMs = spread.median;
    a.roundTripP95Ms = spread.p95;
    a.roundTripMaxMs = spread.max;
    return a;
}

// the median gap of a chain of single-shots of the examination delay: what the event loop's
// timers alone add to each of the tool's round trips
double bareTimerMedianMs(OperatorDriver *driver)
{
    constexpr int kShots = 100;
    QVector<double> gaps;
    QEventLoop loop;
    qint64 last = driver->nowNs();
    std::function<void()> shot = [&] {
        const qint64 now = driver->nowNs();
        gaps << double(now - last) / 1e6;
        last = now;
        if (gaps.size() < kShots)
            QTimer::singleShot(kReplyExamineDelay, &loop, shot);
        else
            loop.quit();
    };
    QTimer::singleShot(kReplyExamineDelay, &loop, shot);
    loop.exec();
    return spreadOf(gaps).median;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_attempt: %s\n", qPrintable(why));
    return 1;
}

class Bench
{
public:
    Bench(emu::UsbBus *bus, OperatorDriver *driver)
        : bus(bus), driver(driver)
    {
    }

    // the attempts on one device that restarts into its firmware after each; empty on success
    QString runAttempts(int runs, const QString &imagePath, const QByteArray &image, emu::DeviceProfile profile,
                        BenchFigures *figures);
    // repeat mode over a line of devices; empty on success
    QString runLine(int devices, emu::DeviceProfile profile, BenchFigures *figures);

private:
    emu::UsbBus *bus;
    OperatorDriver *driver;
    int nextSerial = 1;
};

QString Bench::runAttempts(int runs, const QString &imagePath, const QByteArray &image, emu::DeviceProfile profile,
                           BenchFigures *figures)
{
    figures->bareTimerMedianMs = bareTimerMedianMs(driver);
    const QString loaded = driver->chooseImage(imagePath);
    if (loaded != QLatin1String("open file sucess"))
        return QStringLiteral("the image did not load: \"%1\"").arg(loaded);

    auto device = std::make_shared<TimedDevice>(
        std::make_shared<emu::FamilyDevice>(
            emu::profiledDevice(profile, QStringLiteral("B%1").arg(nextSerial++, 3, 10, QLatin1Char('0')))),
        [driver = driver] { return driver->nowNs(); });
    if (!bus->plug(device))
        return QStringLiteral("the device cannot be plugged: ") + bus->errorString();

    const AttemptShape shape{(kImageBytes + kBlockSize - 1) / kBlockSize, false, false};
    const AttemptFloor floor = attemptFloor(shape);
    figures->imageBytes = image.size();
    figures->blockTotal = shape.blockTotal;
    figures->acceptedReplies = acceptedReplies(shape);
    figures->floorMs = double(floor.total().count());
    figures->toFirstAnswerFloorMs = double(floor.toFirstAnswer.count());
    figures->exchangeFloorMs = double(floor.exchange.count());
    figures->toVerdictFloorMs = double(floor.toVerdict.count());
    figures->roundTripFloorMs = double(kReplyExamineDelay.count());
    const int verdictLimitMs = int(floor.total().count()) + kVerdictGraceMs;

    for (int run = 1; run <= runs; ++run) {
        if (!waitUntil([&] { return bus->pluggedMode(device.get()) == emu::Mode::Firmware; }, 10000))
            return QStringLiteral("run %1: the device did not come back in its firmware").arg(run);
        if (driver->scan() < 1)
            return QStringLiteral("run %1: the scan listed no device").arg(run);

        const int messagesBefore = device->device().bootMessages().size();
        device->clearAnswers();
        const int verdictsBefore = driver->verdicts().size();
        const CpuBefore cpuBefore{processCpuTimes(), threadCpuTimes()};
        const qint64 startNs = driver->nowNs();
        driver->upgrade();
        if (!driver->waitForVerdicts(verdictsBefore + 1, verdictLimitMs))
            return QStringLiteral("run %1: no verdict within %2 ms (\"%3\")")
                .arg(run).arg(verdictLimitMs).arg(driver->statusMessage());
        const OperatorDriver::Verdict verdict = driver->verdicts().last();
        if (!verdict.success)
            return QStringLiteral("run %1 failed: \"%2\"").arg(run).arg(driver->statusMessage());
        if (device->device().flash() != image)
            return QStringLiteral("run %1: the device's flash does not hold the image").arg(run);

        const int seen = acceptedRepliesSeen(device->device().bootMessages().mid(messagesBefore));
        if (seen != figures->acceptedReplies || device->answersNs().size() != seen)
            return QStringLiteral("run %1: %2 replies accepted and %3 answers noted; the floor counts %4")
                .arg(run).arg(seen).arg(device->answersNs().size()).arg(figures->acceptedReplies);
        figures->attempts.append(attemptFigures(startNs, verdict, cpuBefore, *device, shape.blockTotal));

        pumpEvents(kSettleMs);
        const qint64 greenNs = driver->verdicts().last().greenPaintedNs;
        if (greenNs == 0)
            return QStringLiteral("run %1: the window was not painted green after the verdict").arg(run);
        figures->attempts.last().resetToGreenMs = double(greenNs - device->answersNs().last()) / 1e6;
        figures->attempts.last().residentKiB = processMemory().residentKiB;
        const HeapUsage heap = heapUsage();
        figures->attempts.last().heapKiB = heap.inUseKiB;
        figures->attempts.last().heapHeldKiB = heap.heldKiB;
        if (run == 2)
            figures->residentAfterSecondKiB = processMemory().residentKiB;
        if (run == runs) {
            const ResidentMemory memory = processMemory();
            figures->residentAfterLastKiB = memory.residentKiB;
            figures->peakResidentKiB = memory.peakKiB;
        }
    }
    bus->unplug(device.get());
    return {};
}

QString Bench::runLine(int devices, emu::DeviceProfile profile, BenchFigures *figures)
{
    emu::ProductionLine line(bus);
    line.setNextDelayMs(0);
    for (int i = 0; i < devices; ++i)
        line.append(std::make_shared<emu::FamilyDevice>(
            emu::profiledDevice(profile, QStringLiteral("L%1").arg(nextSerial++, 3, 10, QLatin1Char('0')))));
    line.start();

    const AttemptShape shape{figures->blockTotal, false, false};
    const double cycleFloorMs = double(repeatCycleFloor(shape).count());
    // the first attempt starts one rescan delay after the Scan press, each next one a cycle later
    const double elapsedFloorMs =
        double((kRescanDelay + attemptFloor(shape).total()).count()) + (devices - 1) * cycleFloorMs;

    const int verdictsBefore = driver->verdicts().size();
    driver->setRepeat(true);
    const qint64 startNs = driver->nowNs();
    driver->scan();
    // each device gets twice what a cycle took in the attempts timed before, or its floor:
    // a device with costs of its own, or a machine shared with other work, stretches them
    QVector<double> walls;
    for (const AttemptFigures &a : figures->attempts)
        walls << a.wallMs;
    const double cycleMs = qMax(cycleFloorMs, spreadOf(walls).median + 2 * double(kRescanDelay.count()));
    const bool allCame = driver->waitForVerdicts(verdictsBefore + devices, 2 * int(devices * cycleMs) + kVerdictGraceMs);
    driver->setRepeat(false);
    pumpEvents(kSettleMs); // the scan after the last verdict ends the loop
    if (!allCame)
        return QStringLiteral("repeat mode: %1 of %2 verdicts came (\"%3\")")
            .arg(driver->verdicts().size() - verdictsBefore).arg(devices).arg(driver->statusMessage());

    const QVector<OperatorDriver::Verdict> verdicts = driver->verdicts().mid(verdictsBefore);
    for (const OperatorDriver::Verdict &v : verdicts) {
        if (!v.success)
            return QStringLiteral("repeat mode: an attempt failed: \"%1\"").arg(driver->statusMessage());
    }
    RepeatFigures &r = figures->repeat;
    r.devices = devices;
    r.elapsedMs = double(verdicts.last().atNs - startNs) / 1e6;
    r.elapsedFloorMs = elapsedFloorMs;
    r.cycleMs = devices > 1 ? double(verdicts.last().atNs - verdicts.first().atNs) / 1e6 / (devices - 1) : 0;
    r.cycleFloorMs = cycleFloorMs;
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    if (!emu::relaunchUnderPreload(argv))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const HarmlessWarningFilter harmless;

    // the operator's file dialog must be Qt's own, which this program can answer
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times upgrade attempts of the window against emulated devices, with the standard and the fast "
        "line timing."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("attempts to time (default 10)"),
                                        QStringLiteral("N"), QString::number(kDefaultRuns));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("also write the figures to FILE"),
                                        QStringLiteral("FILE"));
    const QCommandLineOption lineOption(
        QStringLiteral("line"), QStringLiteral("devices on the line of each repeat-mode run (default 20; 0 leaves it out)"),
        QStringLiteral("N"), QString::number(kLineDevices));
    parser.addOption(runsOption);
    parser.addOption(jsonOption);
    parser.addOption(lineOption);
    parser.process(app);
    bool runsOk = false;
    const int runs = parser.value(runsOption).toInt(&runsOk);
    if (!runsOk || runs < 1)
        return fail(QStringLiteral("--runs wants a whole number of 1 or more, got \"%1\"")
                        .arg(parser.value(runsOption)));
    bool lineOk = false;
    const int lineDevices = parser.value(lineOption).toInt(&lineOk);
    if (!lineOk || lineDevices < 0)
        return fail(QStringLiteral("--line wants a whole number of 0 or more, got \"%1\"")
                        .arg(parser.value(lineOption)));
    const QString jsonPath =
        parser.isSet(jsonOption) ? QFileInfo(parser.value(jsonOption)).absoluteFilePath() : QString();

    // the settings file and the Log directory live in the working directory
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return fail(QStringLiteral("cannot work in a temporary directory"));
    ensureConfigFile();
    writeConfigBool(kKeyRepeat, true); // shows the Repeat button

    const QByteArray image = makeImage();
    const QString imagePath = workDir.filePath(QStringLiteral("line-firmware.bin"));
    QFile imageFile(imagePath);
    if (!imageFile.open(QIODevice::WriteOnly) || imageFile.write(image) != image.size())
        return fail(QStringLiteral("cannot write the image ") + imagePath);
    imageFile.close();

    emu::UsbBus bus;
    if (!bus.isActive())
        return fail(QStringLiteral("no emulated USB bus: ") + bus.errorString());

    // both timings against each device; the FastLine key is written as an operator adds it
    QVector<ModeRun> modeRuns;
    QString error;
    {
        Boot window;
        window.show();
        OperatorDriver driver(&window);
        Bench bench(&bus, &driver);
        for (const emu::DeviceProfile profile : {emu::DeviceProfile::Instant, emu::DeviceProfile::Realistic}) {
            for (const bool fast : {false, true}) {
                if (!error.isEmpty())
                    break;
                writeConfigBool(kKeyFastLine, fast);
                ModeRun run{emu::profileName(profile), fast, {}};
                std::fprintf(stderr, "bench_attempt: %s device, %s timing\n", qPrintable(run.device),
                             fast ? "fast" : "standard");
                error = bench.runAttempts(runs, imagePath, image, profile, &run.figures);
                if (error.isEmpty() && lineDevices > 0)
                    error = bench.runLine(lineDevices, profile, &run.figures);
                if (!error.isEmpty())
                    error = QStringLiteral("%1 device, %2 timing: %3").arg(run.device, fast ? "fast" : "standard", error);
                if (!run.figures.attempts.isEmpty())
                    modeRuns.append(run);
            }
        }
        if (error.isEmpty() && !modeRuns.isEmpty() && !modeRuns.first().fast) {
            // as many attempts again with the window keeping no history: what a record costs
            delete window.findChild<StationHistory *>();
            writeConfigBool(kKeyFastLine, false);
            BenchFigures withoutHistory;
            error = bench.runAttempts(runs, imagePath, image, emu::DeviceProfile::Instant, &withoutHistory);
            for (const AttemptFigures &a : withoutHistory.attempts)
                modeRuns.first().figures.resetToGreenWithoutHistoryMs << a.resetToGreenMs;
        }
    }
    QDir::setCurrent(QDir::rootPath());

    // the detailed figures of the standard timing against the device that answers at once
    if (!modeRuns.isEmpty() && !modeRuns.first().fast) {
        std::printf("%s", qPrintable(figuresTable(modeRuns.first().figures)));
        std::printf("\n== both timings side by side (FastLine=false and FastLine=true)\n");
        std::printf("%s", qPrintable(comparisonTable(modeRuns)));
    }
    if (!jsonPath.isEmpty() && !modeRuns.isEmpty()) {
        QJsonObject root = QJsonDocument::fromJson(figuresJson(modeRuns.first().figures)).object();
        root.insert("timings", comparisonJson(modeRuns));
        QFile json(jsonPath);
        if (!json.open(QIODevice::WriteOnly) || json.write(QJsonDocument(root).toJson()) < 0)
            return fail(QStringLiteral("cannot write ") + jsonPath);
    }
    if (error.isEmpty())
        return 0;
    printFailureLogTail(workDir.filePath(QStringLiteral("Log")));
    return fail(error);
}
