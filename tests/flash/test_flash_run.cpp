/*
 * Drives the whole command against emulated devices and compares several witnesses of the same
 * run: its output, its exit code, the history database and the devices themselves. A typical test
 * sets up a working directory, plugs devices into the emulated bus, writes an image and calls
 * runFlash, whose result holds the exit code and both output texts. Where a run has to be
 * disturbed midway, the test does it from a callback on the output or from a timer, since the call
 * does not return before the run has ended. checkStream tests the form of an event stream, so that
 * a test can go on to its details.
 */
#include "event_schema.h"
#include "flash_command.h"
#include "flash_runner.h"

#include "../upgrade/attempt_driver.h"
#include "release_fixture.h"
#include "support/history_fixture.h"
#include "support/hostile_text.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "shutdown/termination_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// Whole runs of firmware-line-flash against the emulated bus, in this process: the bus is
// pumped by the run's own event loop, and a signal raised here reaches the run's handler as
// one sent from outside would. Every JSON stream is checked against docs/flash-events.schema.json
// by a stock validator, and for its begin/end pairs.

namespace {

// Also used to spoil an image: the row with a wrong size field cuts one byte off and hands over
// 5999 bytes of an image built for 6000.
constexpr int kImageSize = 6000;

// What is on the bus when the run starts. WrongChipModel also plugs one device, but with a chip
// model other than the one the image is built for.
enum class Bench {
    OneDevice,
    WrongChipModel,
    NoDevice,
};

// every line against the schema; seq from 1 without gaps; run_begin first and run_end last;
// each attempt_begin with exactly one attempt_end after it
void checkStream(const FlashRunResult &run)
{
    // A check that fails in this helper returns from the helper alone: QtTest marks the test as
    // failed, but the calling slot goes on with its next line.
    const QString schemaProblems = eventSchemaProblems(run.out);
    QVERIFY2(schemaProblems.isEmpty(), qPrintable(schemaProblems + QStringLiteral("in\n") + run.out));
    const QList<QJsonObject> events = run.events();
    // run_begin and run_end are two separate events, so a complete stream has at least two. The
    // check also keeps events.last() at the end from being called on an empty list.
    QVERIFY2(events.size() >= 2, qPrintable(run.out + run.err));
    // Attempts that have begun and not yet ended, by attempt number. Devices can be flashed in
    // parallel, so several may be open at once with their events interleaved.
    QMap<int, int> open;
    QMap<int, QDateTime> lastProgress;
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject &event = events.at(i);
        QCOMPARE(event.value(QLatin1String("seq")).toInt(), i + 1);
        const QString name = event.value(QLatin1String("event")).toString();
        const int attempt = event.value(QLatin1String("attempt")).toInt();
        // Comparing the two truth values checks both directions: the first event has to be
        // run_begin, and a run_begin at any later place fails as well. The next line does the same
        // for run_end.
        QCOMPARE(name == QLatin1String("run_begin"), i == 0);
        QCOMPARE(name == QLatin1String("run_end"), i == events.size() - 1);
        if (name == QLatin1String("attempt_begin")) {
            QVERIFY(!open.contains(attempt));
            open.insert(attempt, i);
        } else if (name == QLatin1String("attempt_end")) {
            // remove() gives the number of entries it took out, so 0 means an end without a begin,
            // or a second end for the same attempt.
            QVERIFY(open.remove(attempt) == 1);
        } else if (name == QLatin1String("step") || name == QLatin1String("progress")) {
            QVERIFY(open.contains(attempt));
        }
        // at most 4 progress events a second per attempt (the stamps are cut to milliseconds)
        if (name == QLatin1String("progress")) {
            const QDateTime at = QDateTime::fromString(event.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
            // The first progress event of an attempt has no earlier one to be measured against.
            // The stamps are kept by attempt number, because two devices flashed together may
            // report within the same 250 ms.
            if (lastProgress.contains(attempt))
                QVERIFY(lastProgress.value(attempt).msecsTo(at) >= 249);
            lastProgress.insert(attempt, at);
        }
    }
    QVERIFY2(open.isEmpty(), "an attempt began and never ended");
    // The exit code is told twice, in the last event and by the command itself, and a program that
    // reads the events may rely on either.
    QCOMPARE(events.last().value(QLatin1String("exit_code")).toInt(), run.exitCode);
}

// Gives the path of the written image, or an empty string if the file cannot be opened or takes
// fewer bytes than it was given. Empty bytes are no failure, as 0 written equals a size of 0, and
// one row needs such a file. The file is closed when the function returns, so the run finds it
// complete.
QString writeImage(const ScopedWorkingDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The chip model is the emulated devices' default one, so an unchanged device accepts the image,
// and a device set to "LD-B2" fails with it.
QByteArray goodImage()
{
    return makeImage(kImageSize, false, emu::kDefaultChipModel);
}

} // namespace

// Lets QtTest store a Bench in a table column and QFETCH take it out again. The macro specialises
// a Qt template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Bench)

class TestFlashRun : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeOfARun_data();
    void exitCodeOfARun();
    void lineOfFive();
    void twoPortsAtOnce();
    void passedUnitsAreLeftAlone_data();
    void passedUnitsAreLeftAlone();
    void firstDeviceIsOneToFlash();
    void recordNamesItsRelease_data();
    void recordNamesItsRelease();
    void signalMidLine_data();
    void signalMidLine();
    void signalBeforeAnyOutput_data();
    void signalBeforeAnyOutput();
    void readerGoesAway_data();
    void readerGoesAway();
    void deviceEndsBeforeTheRunWhenTheHistoryIsLost_data();
    void deviceEndsBeforeTheRunWhenTheHistoryIsLost();
    void linesForPeople();
    void timeOutSaysWhatWasSeen_data();
    void timeOutSaysWhatWasSeen();
    // The rows come from the shared set of hostile texts, which supplies the column "hostile" that
    // the test fetches.
    void hostileImagePathForPeople_data() { addHostileTextRows(); }
    void hostileImagePathForPeople();
};

// The exit code and the status answer different questions. A device that fails leaves the status
// "completed" and gives 1, while 2 and 3 go with the status "error" and no attempt: 2 where the
// image is refused, 3 where no device could be started or the history could not be written.
void TestFlashRun::exitCodeOfARun_data()
{
    QTest::addColumn<Bench>("bench");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result"); // of the one attempt; empty: no attempt

    const QByteArray good = goodImage();
    QTest::newRow("a device passes") << Bench::OneDevice << good << QStringList() << 0 << "completed" << "PASS";
    QTest::newRow("the device named by its serial number passes")
        << Bench::OneDevice << good << QStringList{"--serial", "SN-1"} << 0 << "completed" << "PASS";
    QTest::newRow("a device of another chip model fails")
        << Bench::WrongChipModel << good << QStringList() << 1 << "completed" << "FAIL";
    QTest::newRow("an empty image is refused") << Bench::OneDevice << QByteArray() << QStringList() << 2 << "error"
                                               << QString();
    QTest::newRow("an image with a wrong size field is refused")
        << Bench::OneDevice << good.left(kImageSize - 1) << QStringList() << 2 << "error" << QString();
    // A time-out of 1 s keeps the row short; without the option the run would wait for the default
    // of 60 s.
    QTest::newRow("no device within the time-out")
        << Bench::NoDevice << good << QStringList{"--timeout", "1"} << 3 << "error" << QString();
    QTest::newRow("the device asked for is on a port not allowed")
        << Bench::OneDevice << good << QStringList{"--serial", "SN-1", "--port", "9-9.*"} << 3 << "error"
        << QString();
    // The path is relative and its folder does not exist, so the history cannot be created. The
    // device on the bus must still be untouched, which the test checks for the rows without a
    // result.
    QTest::newRow("a history that cannot be written")
        << Bench::OneDevice << good << QStringList{"--history", "no-such-folder/history.sqlite"} << 3 << "error"
        << QString();
}

void TestFlashRun::exitCodeOfARun()
{
    QFETCH(Bench, bench);
    QFETCH(QByteArray, image);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, result);

    // Comes before the run and lives until the end of the test: the history and the log folder
    // have relative default names and are created in this directory.
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    std::shared_ptr<emu::FamilyDevice> device;
    if (bench != Bench::NoDevice) {
        // The chip model has to be changed in the options before plug(), which builds the device
        // from them.
        emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("SN-1"));
        if (bench == Bench::WrongChipModel)
            options.bootLoader.chipModel = "LD-B2";
        device = usb.plug(options);
        QVERIFY(device);
    }
    const QString imagePath = writeImage(dir, image);
    QVERIFY(!imagePath.isEmpty());

    const FlashRunResult run = runFlash(QStringList{"--image", imagePath, "--json", "--fast"} + arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    // Refused runs are checked too: one that stops at a bad image still owes its reader a stream
    // with a run_begin and a run_end.
    checkStream(run);
    const QJsonObject end = run.events().last();
    QCOMPARE(end.value(QLatin1String("status")).toString(), status);
    // how the run went is apart from each device's result, and an error says why on standard error
    QCOMPARE(end.value(QLatin1String("reason")).isNull(), status == QLatin1String("completed"));
    QCOMPARE(run.err.isEmpty(), status == QLatin1String("completed"));
    // a wait is never silent, whether anyone looks at a terminal or not
    if (bench == Bench::NoDevice)
        QVERIFY2(run.err.startsWith(QStringLiteral("firmware-line-flash: waiting for a device on any port, at most 1 s\n"
                                                   "firmware-line-flash: no device within 1 s")),
                 qPrintable(run.err));

    const QList<QJsonObject> ends = run.events(QStringLiteral("attempt_end"));
    // A row without a result stands for a run that ended before it took a device, so not even a
    // failed attempt may be reported.
    QCOMPARE(ends.size(), result.isEmpty() ? 0 : 1);
    HistoryFixture history(dir.filePath(QStringLiteral("history.sqlite")));
    if (result.isEmpty()) {
        // device is null in the row without a device. In the others the empty list of reports
        // shows that the refusal came before anything was sent.
        if (device)
            QVERIFY(device->hidReports().isEmpty());
        return;
    }
    const QJsonObject attemptEnd = ends.first();
    QCOMPARE(attemptEnd.value(QLatin1String("result")).toString(), result);
    QCOMPARE(attemptEnd.value(QLatin1String("serial")).toString(), QStringLiteral("SN-1"));
    QCOMPARE(attemptEnd.value(QLatin1String("image_sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    const QList<AttemptRecord> records = history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().deviceSerial, QStringLiteral("SN-1"));
    // The port name is asked of the emulated bus and not written out, so the check does not depend
    // on where the device was plugged.
    QCOMPARE(records.first().portName, usb.portName(*device));
    if (result == QLatin1String("PASS")) {
        // A PASS is believed only if the device's own flash holds what the image should leave
        // there. A unit that passed has no failure log, so log_file is null.
        QCOMPARE(device->flash(), flashWith(image));
        QCOMPARE(records.first().result, kResultSuccess);
        QVERIFY(attemptEnd.value(QLatin1String("log_file")).isNull());
        return;
    }
    // the failure log ends with the message, as the window's does, and the record names it
    QCOMPARE(attemptEnd.value(QLatin1String("message")).toString(), QStringLiteral("upgrade fail 4"));
    // The number at the end of "upgrade fail 4" is the failed step, given a second time as a
    // number so that a reader of the events need not take the text apart.
    QCOMPARE(attemptEnd.value(QLatin1String("failed_step")).toInt(), 4);
    const QString logPath = attemptEnd.value(QLatin1String("log_file")).toString();
    QVERIFY(logPath.startsWith(QLatin1String("Log/")));
    QFile log(dir.filePath(logPath));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith("\nupgrade fail 4"));
    QCOMPARE(records.first().result, kResultFailure);
    // The event gives the path from the working directory and the record the bare file name:
    // "Log/x.txt" in the one is "x.txt" in the other.
    QCOMPARE(records.first().logFile, QFileInfo(logPath).fileName());
    QCOMPARE(records.first().statusMessage, QStringLiteral("upgrade fail 4"));
}

// Five units follow one another in one run. The run has to take them in order, each one once, and
// end by itself after the fifth.
void TestFlashRun::lineOfFive()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QList<emu::FamilyDeviceOptions> devices;
    for (int i = 1; i <= 5; ++i)
        devices << quickFamilyDevice(QStringLiteral("SN-L%1").arg(i));
    const auto plugged = usb.startLine(devices);
    const QByteArray image = goodImage();

    // --wait alone has no time limit, so --count 5 is what ends this run. A unit that was
    // overlooked would leave it waiting.
    const FlashRunResult run =
        runFlash({"--image", writeImage(dir, image), "--json", "--fast", "--wait", "--count", "5"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    checkStream(run);
    QStringList serials;
    for (const QJsonObject &end : run.events(QStringLiteral("attempt_end"))) {
        QCOMPARE(end.value(QLatin1String("result")).toString(), QStringLiteral("PASS"));
        serials << end.value(QLatin1String("serial")).toString();
    }
    // each unit once: a flashed unit that restarts into its firmware is not taken again
    QCOMPARE(serials, (QStringList{"SN-L1", "SN-L2", "SN-L3", "SN-L4", "SN-L5"}));
    for (const auto &device : plugged)
        QCOMPARE(device->flash(), flashWith(image));
    const QJsonObject end = run.events().last();
    // devices counts the units that were attempted, so with no failure it equals passed.
    QCOMPARE(end.value(QLatin1String("passed")).toInt(), 5);
    QCOMPARE(end.value(QLatin1String("devices")).toInt(), 5);
    QCOMPARE(HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records().size(), 5);
}

// two devices on two ports of a hub, flashed at the same time: each through its own boot port
void TestFlashRun::twoPortsAtOnce()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // The devices sit on ports 1 and 3 of the hub. With the hub on port 2, for example, the
    // pattern handed to --port becomes "1-2.*", which covers both 1-2.1 and 1-2.3.
    const int hub = usb.bus().addHub(4);
    const auto first = usb.plug(familyDevice(QStringLiteral("SN-A")), hub, 1);
    const auto second = usb.plug(familyDevice(QStringLiteral("SN-B")), hub, 3);
    QVERIFY(first && second);
    const QByteArray image = goodImage();

    // There is neither --wait nor --count here: the pattern with a star is what makes the run take
    // both devices and not just the first.
    const FlashRunResult run = runFlash({"--image", writeImage(dir, image), "--json", "--fast", "--port",
                                         QStringLiteral("1-%1.*").arg(hub)});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    checkStream(run);
    // Kept by serial number, because either of two parallel attempts may end first. The records
    // are matched through it below for the same reason.
    QMap<QString, QString> positionOf;
    for (const QJsonObject &end : run.events(QStringLiteral("attempt_end"))) {
        QCOMPARE(end.value(QLatin1String("result")).toString(), QStringLiteral("PASS"));
        positionOf.insert(end.value(QLatin1String("serial")).toString(),
                          end.value(QLatin1String("position")).toString());
    }
    QCOMPARE(positionOf.value(QStringLiteral("SN-A")), QStringLiteral("1-%1.1").arg(hub));
    QCOMPARE(positionOf.value(QStringLiteral("SN-B")), QStringLiteral("1-%1.3").arg(hub));
    // at the same time: both began before either ended
    const QList<QJsonObject> events = run.events();
    int begun = 0;
    // Counts the attempts begun up to the first end. Two devices flashed one after the other would
    // give 1 here, even though both pass.
    for (const QJsonObject &event : events) {
        const QString name = event.value(QLatin1String("event")).toString();
        if (name == QLatin1String("attempt_end"))
            break;
        begun += name == QLatin1String("attempt_begin");
    }
    QCOMPARE(begun, 2);
    QCOMPARE(first->flash(), flashWith(image));
    QCOMPARE(second->flash(), flashWith(image));
    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 2);
    for (const AttemptRecord &record : records) {
        QCOMPARE(record.portName, usb.portName(record.deviceSerial == QLatin1String("SN-A") ? *first : *second));
        QCOMPARE(record.position, positionOf.value(record.deviceSerial));
        QCOMPARE(record.frontEnd, kFrontEndFlash);
    }
}

void TestFlashRun::passedUnitsAreLeftAlone_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("events") << true;
    QTest::newRow("lines for people") << false;
}

// the same command run again over the units it passed: each left alone and said so, counted
// apart; --again flashes them anyway
void TestFlashRun::passedUnitsAreLeftAlone()
{
    QFETCH(bool, json);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(3);
    QList<std::shared_ptr<emu::FamilyDevice>> plugged;
    for (int i = 1; i <= 3; ++i) {
        plugged << usb.plug(quickFamilyDevice(QStringLiteral("SN-P%1").arg(i)), hub, i);
        QVERIFY(plugged.last());
    }
    // The command that all three runs share. Only the output format and --again differ, so a
    // change in behaviour comes from the history or from that option.
    const QStringList line{"--image", writeImage(dir, goodImage()), "--fast", "--wait", "--count", "3",
                           "--port", QStringLiteral("1-%1.*").arg(hub)};
    const QStringList format = json ? QStringList{"--json"} : QStringList();
    const QString historyPath = dir.filePath(QStringLiteral("history.sqlite"));

    // Takes --json in both rows, since the three attempts of this preparing run are counted by
    // their events.
    const FlashRunResult first = runFlash(line + QStringList{"--json"});
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    QCOMPARE(first.events(QStringLiteral("attempt_end")).size(), 3);
    // The number of reports each device has received so far. It has to stay the same over the
    // second run and to grow in the third.
    QList<int> reports;
    for (const auto &device : plugged)
        reports << device->hidReports().size();

    // Units that are left alone count towards --count 3. If they did not, this run would have no
    // reason to end, because --wait without --timeout has no limit.
    const FlashRunResult again = runFlash(line + format);
    QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
    for (int i = 0; i < plugged.size(); ++i)
        QCOMPARE(plugged.at(i)->hidReports().size(), reports.at(i));
    QCOMPARE(HistoryFixture(historyPath).records().size(), 3);
    if (json) {
        checkStream(again);
        QStringList serials;
        for (const QJsonObject &event : again.events(QStringLiteral("passed_before")))
            serials << event.value(QLatin1String("serial")).toString();
        // The order in which the three units are found is not part of what is promised, so the
        // serial numbers are sorted before they are compared.
        serials.sort();
        QCOMPARE(serials, (QStringList{"SN-P1", "SN-P2", "SN-P3"}));
        QCOMPARE(again.events(QStringLiteral("attempt_begin")).size(), 0);
        const QJsonObject end = again.events().last();
        QCOMPARE(end.value(QLatin1String("passed_before")).toInt(), 3);
        // Units left alone are not in the number of devices: 3 passed before and 0 devices, not 3
        // of 3.
        QCOMPARE(end.value(QLatin1String("devices")).toInt(), 0);
    } else {
        // %2 stands in the text twice and is filled in both places. With the hub on port 2 and i =
        // 1 the line is "1-2.1  SN-P1  passed before: left alone".
        for (int i = 1; i <= 3; ++i)
            QVERIFY2(again.out.contains(QStringLiteral("1-%1.%2  SN-P%2  passed before: left alone\n").arg(hub).arg(i)),
                     qPrintable(again.out));
        QVERIFY2(again.out.contains(QStringLiteral("completed: 0 devices, 0 passed, 0 failed, 3 passed before and left "
                                                   "alone, exit code 0\n")),
                 qPrintable(again.out));
    }

    const FlashRunResult forced = runFlash(line + format + QStringList{"--again"});
    QVERIFY2(forced.exitCode == 0, qPrintable(forced.out + forced.err));
    for (int i = 0; i < plugged.size(); ++i)
        QVERIFY(plugged.at(i)->hidReports().size() > reports.at(i));
    // Three records from the first run and three from the forced one. The run in between added
    // none, as checked above.
    QCOMPARE(HistoryFixture(historyPath).records().size(), 6);
}

// without --wait the run takes the first device: a unit that passed before is said and left
// alone, and does not keep a new unit beside it from being that device
void TestFlashRun::firstDeviceIsOneToFlash()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int hub = usb.bus().addHub(2);
    const auto passed = usb.plug(quickFamilyDevice(QStringLiteral("SN-F1")), hub, 1);
    QVERIFY(passed);
    // No --wait, --count or --port, so the run is to flash a single device. All three runs use
    // this same line, and what differs is the history and what is plugged in.
    const QStringList line{"--image", writeImage(dir, goodImage()), "--fast", "--json"};
    const FlashRunResult first = runFlash(line);
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    QCOMPARE(first.events(QStringLiteral("attempt_end")).size(), 1);

    // Plugged in after the first run, so that run had no choice of device and SN-F2 has no record
    // when the second one starts.
    const auto fresh = usb.plug(quickFamilyDevice(QStringLiteral("SN-F2")), hub, 2);
    QVERIFY(fresh);
    const FlashRunResult second = runFlash(line);
    QVERIFY2(second.exitCode == 0, qPrintable(second.out + second.err));
    checkStream(second);
    const QList<QJsonObject> ends = second.events(QStringLiteral("attempt_end"));
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value(QLatin1String("serial")).toString(), QStringLiteral("SN-F2"));
    // The unit left alone is still announced, so that an operator can see why it was not flashed.
    QCOMPARE(second.events(QStringLiteral("passed_before")).size(), 1);

    // nothing but units that passed: said, and the run ends at once
    const FlashRunResult third = runFlash(line);
    // Both units have passed by now. Finding nothing to do is a success with exit code 0, not the
    // 3 of a run that saw no device.
    QVERIFY2(third.exitCode == 0, qPrintable(third.out + third.err));
    QCOMPARE(third.events(QStringLiteral("attempt_begin")).size(), 0);
    QCOMPARE(third.events().last().value(QLatin1String("passed_before")).toInt(), 2);
}

void TestFlashRun::recordNamesItsRelease_data()
{
    QTest::addColumn<bool>("releaseList");
    QTest::newRow("no release list: no release") << false;
    QTest::newRow("a released image: its label and the list") << true;
}

void TestFlashRun::recordNamesItsRelease()
{
    QFETCH(bool, releaseList);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-R")));
    QVERIFY(device);
    const QByteArray image = goodImage();
    QStringList arguments{"--image", writeImage(dir, image), "--json", "--fast"};
    // The fixture exists in both rows, but a list is written and named on the command line in the
    // second one only. The first row shows that the record's release fields stay empty without it.
    ReleaseFixture release(dir.path());
    QString listSha256;
    if (releaseList) {
        release.release({image}, QStringLiteral("LD-A1 2.5.0"));
        arguments << "--release-list" << release.listPath() << "--release-keys" << release.keysDir();
        // Taken over the bytes of the list file itself, so the record tells which edition of the
        // list the image was checked against, not just its label.
        listSha256 = QString::fromLatin1(
            QCryptographicHash::hash(readFile(release.listPath()), QCryptographicHash::Sha256).toHex());
    }

    const FlashRunResult run = runFlash(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().frontEnd, kFrontEndFlash);
    // The position comes from the bus, which makes the check independent of the port that the
    // device was given.
    QCOMPARE(records.first().position, usb.bus().position(device.get()));
    QCOMPARE(records.first().releaseLabel, releaseList ? QStringLiteral("LD-A1 2.5.0") : QString());
    QCOMPARE(records.first().releaseListSha256, listSha256);
}

void TestFlashRun::signalMidLine_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message");

    // The first pair is spelled out so that the element type of the list can be deduced; the
    // braces after it are then converted to that type.
    for (const auto &[number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        // After one signal the device still ends with PASS, yet the run's exit code is 130 in all
        // rows: the code tells that the run was stopped, not how the unit fared.
        QTest::addRow("%s once: the attempt in progress ends normally", name) << number << 1 << "PASS" << QString();
        QTest::addRow("%s twice: the attempt in progress ends at once, recorded as interrupted", name)
            << number << 2 << "FAIL" << "interrupted by a signal";
    }
}

void TestFlashRun::signalMidLine()
{
    QFETCH(int, signalNumber);
    QFETCH(int, signalCount);
    QFETCH(QString, result);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto plugged = usb.startLine({quickFamilyDevice("SN-S1"), quickFamilyDevice("SN-S2"),
                                        quickFamilyDevice("SN-S3")});
    // large enough to be mid-transfer when the signal comes
    const QByteArray image = makeImage(120 * 1024, false, emu::kDefaultChipModel);

    // The callback runs again with later output. This flag limits the test to one round of
    // signals, so the rows with one signal do not turn into rows with two.
    bool sent = false;
    const FlashRunResult run = runFlash(
        {"--image", writeImage(dir, image), "--json", "--fast", "--wait", "--count", "3"},
        [&](const QString &out) {
            // A progress event shows that an attempt is under way. A signal raised sooner would
            // hit the start of the run, which signalBeforeAnyOutput covers.
            if (sent || !out.contains(QLatin1String("\"event\":\"progress\"")))
                return;
            sent = true;
            for (int i = 0; i < signalCount; ++i)
                std::raise(signalNumber);
        });
    // Without this check a run that reported no progress would be blamed on the handling of the
    // signal, although none was raised.
    QVERIFY(sent);
    QVERIFY2(run.exitCode == 130, qPrintable(run.out + run.err));
    checkStream(run);
    QCOMPARE(run.events().last().value(QLatin1String("status")).toString(), QStringLiteral("stopped"));
    // no new device after the signal
    const QList<QJsonObject> ends = run.events(QStringLiteral("attempt_end"));
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value(QLatin1String("result")).toString(), result);
    // The second unit of the line received nothing, so the run took no further device although
    // --count 3 was not reached.
    QCOMPARE(plugged.at(1)->hidReports().size(), 0);
    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 1);
    // An empty message marks the rows with one signal. There the transfer has to be completed and
    // the flash is compared; after two signals its content is left unchecked, as the transfer was
    // cut short.
    if (message.isEmpty()) {
        QCOMPARE(plugged.first()->flash(), flashWith(image));
        return;
    }
    QCOMPARE(ends.first().value(QLatin1String("message")).toString(), message);
    // The same message has to appear in the event, in the record and at the end of the log,
    // whichever of the three someone looks at later.
    QCOMPARE(records.first().statusMessage, message);
    QCOMPARE(records.first().result, kResultFailure);
    QCOMPARE(records.first().frontEnd, kFrontEndFlash);
    QCOMPARE(records.first().position, usb.bus().position(plugged.first().get()));
    QFile log(dir.filePath(ends.first().value(QLatin1String("log_file")).toString()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    // The log must also hold the exchange up to the interruption, not just the closing message,
    // and so it begins with an outgoing entry.
    QVERIFY(logText.startsWith("OUT:  "));
    QVERIFY(logText.endsWith("\n" + message.toUtf8()));
}

void TestFlashRun::signalBeforeAnyOutput_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// a signal that comes while the program is still starting waits for the run, which ends with
// its run_end, touches no device and leaves nothing behind in the working directory
void TestFlashRun::signalBeforeAnyOutput()
{
    QFETCH(int, signalNumber);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-E")));
    QVERIFY(device);
    const QString imagePath = writeImage(dir, goodImage());
    // Listed after the image is written, so that the image belongs to the expected content and
    // anything the run adds shows up as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // as main() does first thing; the run's handler takes it over
    holdTerminationSignals();
    // By default each of these signals ends the process, and the test with it. The hold has to be
    // in place before this line, and it keeps the signal pending until the run is ready for it.
    std::raise(signalNumber);
    const FlashRunResult run = runFlash({"--image", imagePath, "--json", "--fast"});
    QVERIFY2(run.exitCode == 130, qPrintable(run.out + run.err));
    checkStream(run);
    const QList<QJsonObject> events = run.events();
    // By the rules of checkStream these two can only be run_begin and run_end, so no device was
    // announced or attempted.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.last().value(QLatin1String("status")).toString(), QStringLiteral("stopped"));
    QVERIFY(device->hidReports().isEmpty());
    // The history file and the log folder would be new entries here, so the run must stop before
    // it creates either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void TestFlashRun::readerGoesAway_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("closeAfter"); // the reader stops once it has read this
    QTest::addColumn<bool>("failing");       // the first unit is of another chip model
    QTest::addColumn<int>("exitCode");

    // The closed output does not change the exit code: it follows the unit's result, 1 for the
    // unit that fails and 0 for one that passes.
    QTest::newRow("events, the reader takes the first line; the unit fails")
        << QStringList{"--json"} << "\n" << true << 1;
    QTest::newRow("lines for people, the reader takes the first line; the unit passes")
        << QStringList() << "\n" << false << 0;
    // The run asks for three units but ends with 0 after one, because a reader who has gone cannot
    // be told about the others.
    QTest::newRow("events of a line, the reader stops mid-flash: no new unit")
        << QStringList{"--json", "--wait", "--count", "3"} << "\"event\":\"attempt_begin\"" << false << 0;
}

// as `firmware-line-flash ... | head -1`: the command outlives its reader, and the unit it took
// ends flashed (or failed with its log) and recorded
void TestFlashRun::readerGoesAway()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, closeAfter);
    QFETCH(bool, failing);
    QFETCH(int, exitCode);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions first = quickFamilyDevice(QStringLiteral("SN-P1"));
    if (failing)
        first.bootLoader.chipModel = "LD-B2";
    const auto plugged = usb.startLine({first, quickFamilyDevice("SN-P2"), quickFamilyDevice("SN-P3")});
    const QByteArray image = makeImage(60 * 1024, false, emu::kDefaultChipModel);
    const QString imagePath = writeImage(dir, image);

    // A real pipe is used, because writing to a QBuffer would not fail when the reader stops.
    // O_CLOEXEC keeps child programs from inheriting the ends; a copy of the read end would keep
    // the pipe open after the test has closed its own.
    int pipeEnds[2] = {-1, -1};
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC) == 0);
    int readEnd = pipeEnds[0];
    // Reader and writer share one thread. A read that waited on an empty pipe would stop the run
    // that is supposed to fill it.
    QVERIFY(::fcntl(readEnd, F_SETFL, O_NONBLOCK) == 0);
    QFile out;
    // Unbuffered, so that a line reaches the pipe as it is written and a closed reader is noticed
    // at that write. The QFile takes over the write end and closes it.
    QVERIFY(out.open(pipeEnds[1], QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle));
    QBuffer err;
    err.open(QIODevice::WriteOnly);
    QByteArray read;
    // Plays the reader. The timer fires from the event loop that the run itself turns, so reading
    // takes place while the run is in progress.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        char buffer[4096];
        ssize_t n = 0;
        // Empties the pipe at each tick. The loop ends when read() gives -1 because nothing is
        // there at the moment, or 0 at the end of the stream.
        while (readEnd >= 0 && (n = ::read(readEnd, buffer, sizeof buffer)) > 0)
            read.append(buffer, int(n));
        if (readEnd >= 0 && read.contains(closeAfter.toUtf8())) {
            ::close(readEnd);
            // Marks the descriptor as closed. Later ticks and the clean-up after the run test for
            // it, so it is neither read nor closed a second time.
            readEnd = -1;
        }
    });
    // Has to be started before the command, which does not return until the run is over.
    reader.start(5);
    // Called directly and not through runFlash, because the test needs to supply the output device
    // itself.
    const int code = runFlashCommand(QStringList{"--image", imagePath, "--fast"} + arguments, out, err, false);
    reader.stop();
    if (readEnd >= 0)
        ::close(readEnd);
    const QString errText = QString::fromUtf8(err.data());
    QVERIFY2(code == exitCode, qPrintable(errText + QString::fromUtf8(read)));
    // a run that waits for more units says on standard error why it takes no more
    if (arguments.contains(QLatin1String("--wait")))
        QVERIFY2(errText.contains(QLatin1String("standard output closed: no new device")), qPrintable(errText));

    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().deviceSerial, QStringLiteral("SN-P1"));
    // The second unit was not touched, also in the row that asks for three. One unit is finished
    // and no other is begun.
    QCOMPARE(plugged.at(1)->hidReports().size(), 0);
    if (!failing) {
        QCOMPARE(records.first().result, kResultSuccess);
        QCOMPARE(plugged.first()->flash(), flashWith(image));
        return;
    }
    QCOMPARE(records.first().result, kResultFailure);
    // The record holds the bare file name, so the folder is put in front. The log must be complete
    // although nobody was reading the output when the unit failed.
    QFile log(dir.filePath(QStringLiteral("Log/") + records.first().logFile));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    QVERIFY(log.readAll().endsWith("\nupgrade fail 4"));
}

void TestFlashRun::deviceEndsBeforeTheRunWhenTheHistoryIsLost_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("events") << true;
    QTest::newRow("lines for people") << false;
}

// the history file removed mid-flash: the record cannot go where it should, which ends the
// run as a station fault, but only after the device's own line
void TestFlashRun::deviceEndsBeforeTheRunWhenTheHistoryIsLost()
{
    QFETCH(bool, json);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(usb.plug(quickFamilyDevice(QStringLiteral("SN-O"))));
    const QString historyPath = dir.filePath(QStringLiteral("history.sqlite"));
    // An image of 60 KiB, ten times the usual test image, leaves time for the history file to be
    // removed while the transfer is still going on.
    QStringList arguments{"--image", writeImage(dir, makeImage(60 * 1024, false, emu::kDefaultChipModel)), "--fast"};
    if (json)
        arguments << "--json";

    bool removed = false;
    // Called as the run writes its output. The file may not exist yet at the first call, so the
    // callback tries again until the removal has worked, and then leaves a file of that name
    // alone.
    const FlashRunResult run = runFlash(arguments, [&](const QString &) {
        if (!removed && QFile::exists(historyPath))
            removed = QFile::remove(historyPath);
    });
    QVERIFY(removed);
    // 3 although the device itself passed: a result that could not be recorded is a fault of the
    // station, and this outweighs the device's PASS.
    QVERIFY2(run.exitCode == 3, qPrintable(run.out + run.err));
    if (json) {
        checkStream(run);
        QCOMPARE(run.events(QStringLiteral("attempt_end")).size(), 1);
        return;
    }
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The line that names the image, the device's line and the totals. The order is the point: the
    // device's PASS has to stand before the line that reports the error.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(1).contains(QLatin1String("SN-O  PASS")), qPrintable(run.out));
    // The unit is counted as passed even though its record was lost, since its flash did succeed.
    QVERIFY2(lines.at(2).startsWith(QLatin1String("error: 1 devices, 1 passed")), qPrintable(run.out));
}

// without --json: one line per device, no progress bar into a pipe, the totals at the end
void TestFlashRun::linesForPeople()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("SN-H"));
    options.bootLoader.chipModel = "LD-B2";
    QVERIFY(usb.plug(options));

    const FlashRunResult run = runFlash({"--image", writeImage(dir, goodImage()), "--fast"});
    QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
    // A progress bar redraws its line with a carriage return. In a file or a pipe that would leave
    // a heap of half lines, so none may appear here.
    QVERIFY(!run.out.contains(QLatin1Char('\r')));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // The fields of a device's line in order: position, serial number, result, seconds with one
    // decimal, message and log. The time, the port number and the log's name vary from run to run
    // and are matched by pattern.
    QVERIFY2(QRegularExpression(QStringLiteral("^1-\\d+  SN-H  FAIL  \\d+\\.\\d s  upgrade fail 4  log: Log/.+\\.txt$"))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    // The totals are compared as a whole line, including the plain "1 devices", because scripts
    // may read it too.
    QCOMPARE(lines.at(2), QStringLiteral("completed: 1 devices, 0 passed, 1 failed, exit code 1"));
}

void TestFlashRun::timeOutSaysWhatWasSeen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // what it waits for first, then what it saw
    QTest::newRow("a device on another port")
        << QStringList{"--port", "9-9.*"}
        << "firmware-line-flash: waiting for a device on 9-9.*, at most 1 s\n"
           "firmware-line-flash: no device within 1 s (1 device seen but not started: 1 on a port not allowed)\n";
    QTest::newRow("a device with another serial number")
        << QStringList{"--serial", "SN-OTHER"}
        << "firmware-line-flash: waiting for device SN-OTHER on any port, at most 1 s\n"
           "firmware-line-flash: no device within 1 s (1 device seen but not started: 1 another serial number)\n";
}

// a run that ends for want of a device says what it saw and left alone
void TestFlashRun::timeOutSaysWhatWasSeen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-T")));
    QVERIFY(device);
    // The time-out of 1 s appears in both expected lines, "at most 1 s" and "within 1 s", so a
    // change here has to be made in the rows as well.
    const FlashRunResult run =
        runFlash(QStringList{"--image", writeImage(dir, goodImage()), "--fast", "--timeout", "1"} + arguments);
    QCOMPARE(run.exitCode, 3);
    // The whole of standard error is compared, not a part of it: a further line, such as a
    // repeated waiting message, would fail the test.
    QCOMPARE(run.err, error);
    QVERIFY(device->hidReports().isEmpty());
}

// an image path is outside text: in the lines for people (and in the error of a history that
// cannot be written, which ends the run before any device) it stays on its line and sends the
// terminal nothing it would obey
void TestFlashRun::hostileImagePathForPeople()
{
    QFETCH(QString, hostile);
    ScopedWorkingDir dir;
    // The hostile text stands between harmless characters, as it would in the middle of a printed
    // line, where a line break or a control sequence would affect what follows.
    const QString imagePath = dir.filePath(QStringLiteral("fw ") + hostile + QStringLiteral(".bin"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(goodImage());
    file.close();

    // The history cannot be written, so the run ends with an error after the image has been read.
    // The path has been printed by then, and the test needs no emulated bus.
    const FlashRunResult run = runFlash({"--image", imagePath, "--fast", "--history", "no-such-folder/h.sqlite"});
    QVERIFY2(run.exitCode == 3, qPrintable(run.out + run.err));
    QVERIFY2(isShownHarmlessly(run.out, true) && isShownHarmlessly(run.err, true), qPrintable(run.out + run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The line for the image and the totals. A line break in the path that got through as it is
    // would make a third line, which could pass for a message of the program.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QLatin1String("image ")));
    QVERIFY(lines.at(1).startsWith(QLatin1String("error: 0 devices")));
}

// Supplies main(), which runs the slots in the order of their declaration. The class is declared
// in a .cpp file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TestFlashRun)
#include "test_flash_run.moc"
