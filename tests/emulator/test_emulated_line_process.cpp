// boot-emulated-line in a process of its own, with the unmodified firmware-line-flash in
// another: units flashed by position, plugged and unplugged by command, and a clean end.

#include "demo/sample_image.h"
#include "emulator/boot_loader_model.h"
#include "support/working_dir.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// the line's process and what it has said so far
class LineProcess
{
public:
    // Only the environment and channels are set up here; nothing runs until start().
    explicit LineProcess(const QString &tmpDir)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are taken out so that values in the test's own environment cannot reach
        // the line. TMPDIR then puts the line's temporary files under a directory the test owns,
        // which lets plugsUnplugsAndEndsCleanly() check that nothing is left there.
        environment.remove(QStringLiteral("LD_PRELOAD"));
        environment.remove(QStringLiteral("BOOT_EMU_PRIVATE_TMPDIR"));
        environment.insert(QStringLiteral("TMPDIR"), tmpDir);
        process.setProcessEnvironment(environment);
        // waitFor() searches standard output alone. Standard error is kept apart and shows up
        // through said().
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~LineProcess()
    {
        // A failed QVERIFY returns from the test in the middle, so the process may still be
        // running here. The tests declare their QTemporaryDir before the LineProcess, so the
        // process is killed and reaped before the directory under it is removed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // True once a line with "ready: " has been read; false when the process ends first or 20
    // seconds pass. The tests call umockdevDir() straight afterwards, so they count on the
    // UMOCKDEV_DIR line being printed before the ready line.
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(EMULATED_LINE_PROGRAM), arguments);
        return waitFor(QStringLiteral("ready: "));
    }
    // waits until a line of the output holds `text`, from the line after the last one found
    bool waitFor(const QString &text, int timeoutMs = 20000)
    {
        // Lines that do not match are passed over for good as well, so a test has to wait for
        // texts in the order the line prints them. Waiting for an earlier line after a later one
        // runs into the timeout.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            // Output is read before the state is looked at, so the last words of a process that
            // has already ended are still found.
            lines += QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (; searched < lines.size(); ++searched) {
                if (lines.at(searched).contains(text)) {
                    ++searched;
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            // Waits in slices of at most 100 ms, so that the clock and the process state are
            // looked at again even when the line says nothing.
            process.waitForReadyRead(100);
        }
        return false;
    }
    // The newline ends the command, so callers leave it out. QProcess buffers the bytes and passes
    // them on while it waits for the process, which the waitFor() after each send in these tests
    // brings about.
    void send(const QByteArray &command) { process.write(command + '\n'); }
    // Reading standard error takes the text out of the channel, so a later call returns the
    // collected lines again but not the same error text.
    QString said() { return lines.join(QLatin1Char('\n')) + QString::fromUtf8(process.readAllStandardError()); }
    // the environment the line's users run in
    QString umockdevDir() const
    {
        // The "export UMOCKDEV_DIR=..." line is not matched, because it does not start with the
        // name. section() from field 1 keeps everything after the first '=', even if the path
        // holds another one. The result is empty until waitFor() has read the line.
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("UMOCKDEV_DIR=")))
                return line.section(QLatin1Char('='), 1);
        }
        return QString();
    }

    QProcess process;
    // Filled by waitFor() alone. Empty lines are dropped, so an index here is not a line number of
    // the output.
    QStringList lines;
    // Index in `lines` of the first line no wait has looked at yet; it never goes back.
    int searched = 0;
};

// the sample image in the working directory; empty when it cannot be written
QString writeSampleImage(const ScopedWorkingDir &work)
{
    // The file is closed, and so flushed, when `image` goes out of scope, before the caller can
    // hand the name to another process.
    QFile image(work.filePath(QStringLiteral("image.bin")));
    const QByteArray bytes = sampleImage(emu::kDefaultChipModel);
    if (!image.open(QIODevice::WriteOnly) || image.write(bytes) != bytes.size())
        return QString();
    return image.fileName();
}

// The environment for a program started beside the line: umockdev's preload library, pointed at
// the line's testbed, shows an unmodified program the emulated devices. An LD_PRELOAD already set
// is replaced here.
QProcessEnvironment toolEnvironment(const QString &umockdevDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), umockdevDir);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libumockdev-preload.so.0"));
    // In a build with AddressSanitizer the preloaded library comes before the sanitizer's runtime,
    // which then refuses to start unless this check is off. Options already set are kept:
    // "detect_leaks=1" becomes "detect_leaks=1:verify_asan_link_order=0".
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":")
                                                           + QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

} // namespace

// Each test starts a line of its own in its own temporary directory, so the tests share no state
// and can run in any order.
class TestEmulatedLineProcess : public QObject
{
    Q_OBJECT

private slots:
    void flashesUnitsByPosition();
    void plugsUnplugsAndEndsCleanly();
    void stationFailsAReplayedUnitAsLogged();
    void flashesWithStandardDescriptorsClosed();
};

// Two of three units are asked for and the one on port 3 reports the wrong model, so one run shows
// a pass, a failure and a unit that must stay as it was.
void TestEmulatedLineProcess::flashesUnitsByPosition()
{
    ScopedWorkingDir work;
    QTemporaryDir tmp(QStringLiteral("/tmp/line-test-XXXXXX"));
    QVERIFY(tmp.isValid());
    LineProcess line(tmp.path());
    QVERIFY2(line.start({"--ports", "3", "--profile", "instant", "--fault", "3:wrong-model"}), qPrintable(line.said()));
    // contains() on a string list compares whole lines, so the export line has to be exactly this
    // text, with the same directory umockdevDir() found.
    QVERIFY(line.lines.contains(QStringLiteral("export UMOCKDEV_DIR=%1 LD_PRELOAD=libumockdev-preload.so.0")
                                    .arg(line.umockdevDir())));

    QFile image(work.filePath(QStringLiteral("image.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(sampleImage(emu::kDefaultChipModel));
    // Closing flushes the buffered bytes; the tool opens the file from another process.
    image.close();
    // the units on 1-1.1 and 1-1.3; the one on 1-1.2 is left alone
    QProcess flash;
    flash.setProcessEnvironment(toolEnvironment(line.umockdevDir()));
    flash.start(QStringLiteral(FLASH_PROGRAM), {"--image", image.fileName(), "--port", "1-1.1", "--port", "1-1.3",
                                                "--wait", "--count", "2", "--timeout", "60", "--fast", "--json"});
    QVERIFY(flash.waitForFinished(120000));
    const QString out = QString::fromUtf8(flash.readAllStandardOutput());
    // One failed attempt is enough for exit code 1, although the other unit passes.
    QCOMPARE(flash.exitCode(), 1);

    QMap<QString, QString> results;
    // Each line is parsed by itself. A line that is not JSON gives an empty object, which has no
    // "event" and is skipped. A second attempt at one position would replace the first in the map,
    // so the size checked below counts positions and not attempts.
    for (const QString &text : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
        if (event.value(QStringLiteral("event")) == QLatin1String("attempt_end"))
            results.insert(event.value(QStringLiteral("position")).toString(),
                           event.value(QStringLiteral("serial")).toString() + QLatin1Char(' ')
                               + event.value(QStringLiteral("result")).toString() + QLatin1Char(' ')
                               + event.value(QStringLiteral("message")).toString());
    }
    // The message of a pass is empty, which leaves the space after PASS at the end of the text.
    QCOMPARE(results.value(QStringLiteral("1-1.1")), QStringLiteral("SN-1-1 PASS "));
    QCOMPARE(results.value(QStringLiteral("1-1.3")), QStringLiteral("SN-3-1 FAIL upgrade fail 4"));
    QCOMPARE(results.size(), 2);
    // the line saw the first unit come back in its new firmware, and nothing reach the second
    QVERIFY2(line.waitFor(QStringLiteral("flashed 1-1.1 SN-1-1")), qPrintable(line.said()));
    // Asked after the first unit is reported flashed. Port 2 still holding SN-2-1 in its firmware
    // shows that the tool left it alone.
    line.send("status");
    QVERIFY2(line.waitFor(QStringLiteral("1-1.2 SN-2-1 firmware")), qPrintable(line.said()));
}

// Goes through the commands on a line that starts empty, the refused ones included, then ends the
// process with SIGTERM and looks for anything left behind.
void TestEmulatedLineProcess::plugsUnplugsAndEndsCleanly()
{
    QTemporaryDir tmp(QStringLiteral("/tmp/line-test-XXXXXX"));
    QVERIFY(tmp.isValid());
    LineProcess line(tmp.path());
    QVERIFY2(line.start({"--ports", "2", "--empty"}), qPrintable(line.said()));
    // Kept now because the directory is checked again after the process has ended.
    const QString root = line.umockdevDir();
    QVERIFY(QFileInfo(root).isDir());

    line.send("plug 2 silent");
    QVERIFY2(line.waitFor(QStringLiteral("plugged 1-1.2 SN-2-1")), qPrintable(line.said()));
    // A port that is taken refuses another unit, and the error names the one that stays.
    line.send("plug 2");
    QVERIFY2(line.waitFor(QStringLiteral("error: 1-1.2 has a unit already (SN-2-1)")), qPrintable(line.said()));
    line.send("unplug 1");
    QVERIFY2(line.waitFor(QStringLiteral("error: 1-1.1 has no unit")), qPrintable(line.said()));
    line.send("jump");
    QVERIFY2(line.waitFor(QStringLiteral("error: unknown command \"jump\"")), qPrintable(line.said()));
    line.send("unplug 2");
    QVERIFY2(line.waitFor(QStringLiteral("taken-off 1-1.2 SN-2-1 not-flashed")), qPrintable(line.said()));
    line.send("plug 2");
    // The last number of a serial counts the units plugged into that port. The refused plug used
    // none up, so the second unit to go in is SN-2-2.
    QVERIFY2(line.waitFor(QStringLiteral("plugged 1-1.2 SN-2-2")), qPrintable(line.said()));
    line.send("status");
    // Status lists port 1 before port 2, and the two waits must keep that order because waitFor()
    // does not go back.
    QVERIFY2(line.waitFor(QStringLiteral("1-1.1 empty")), qPrintable(line.said()));
    QVERIFY2(line.waitFor(QStringLiteral("1-1.2 SN-2-2 firmware")), qPrintable(line.said()));

    // the stop a person or a script gives it: the testbed and the private directory go
    ::kill(pid_t(line.process.processId()), SIGTERM);
    QVERIFY(line.process.waitForFinished(20000));
    // NormalExit means the process handled the signal and returned by itself; dying of SIGTERM
    // would be reported as CrashExit.
    QCOMPARE(line.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(line.process.exitCode(), 0);
    QVERIFY2(line.waitFor(QStringLiteral("stopped")), qPrintable(line.said()));
    QVERIFY(!QFileInfo::exists(root));
    // Hidden entries are listed too, so a leftover dot file would fail the test.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

namespace {

// the records of a station's history file: "position result status" by position
QMap<QString, QString> stationRecords(const QString &historyFile)
{
    // Returns an empty map while the file or its table does not exist yet, so it can be polled
    // while the station starts. A later row for the same position replaces the earlier one.
    QMap<QString, QString> records;
    {
        // The inner block ends the life of `db` and the query before removeDatabase(); Qt warns
        // that the connection is still in use otherwise. The name has to be free again for the
        // next poll.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("records"));
        db.setDatabaseName(historyFile);
        // Read-only, so that polling before the station has made its history does not create an
        // empty file in its place.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT port_position, result, status_message, log_file FROM attempts"), db);
            while (query.next())
                records.insert(query.value(0).toString(), query.value(1).toString() + QLatin1Char(' ')
                                                              + query.value(2).toString() + QLatin1Char('|')
                                                              + query.value(3).toString());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
    return records;
}

} // namespace

// a unit replaying a field log between two healthy ones: the unmodified station fails it
// exactly as the log's attempt failed, with the same log, and passes the others
void TestEmulatedLineProcess::stationFailsAReplayedUnitAsLogged()
{
    ScopedWorkingDir work;
    QTemporaryDir tmp(QStringLiteral("/tmp/line-test-XXXXXX"));
    QVERIFY(tmp.isValid());
    const QString fieldLog = QStringLiteral(FIELD_LOGS_DIR "/block-rejected.log");
    LineProcess line(tmp.path());
    // Port 2 gets the field log, so the unit at 1-1.2 has healthy neighbours on both sides.
    QVERIFY2(line.start({"--ports", "3", "--profile", "instant", "--fault", "2:replay=" + fieldLog}), qPrintable(line.said()));

    QFile image(work.filePath(QStringLiteral("image.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(sampleImage(emu::kDefaultChipModel));
    image.close();
    QFile settings(work.filePath(QStringLiteral("firmware-line-station.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The station is started without arguments, so its settings reach it through this file in its
    // working directory. The pattern 1-1.* covers the three ports of the line.
    settings.write(QStringLiteral("[STATION]\nPorts=1-1.*\nBinPath=%1\nAllErase=false\nComeBackSeconds=10\n")
                       .arg(image.fileName()).toUtf8());
    settings.close();

    QProcess station;
    QProcessEnvironment environment = toolEnvironment(line.umockdevDir());
    // Lets the station's user interface run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(work.path());
    station.setStandardOutputFile(QProcess::nullDevice());
    station.setStandardErrorFile(QProcess::nullDevice());
    station.start(QStringLiteral(STATION_PROGRAM), QStringList());
    QVERIFY(station.waitForStarted(10000));
    QMap<QString, QString> records;
    QElapsedTimer clock;
    clock.start();
    // The map holds one entry for each position, so three entries mean that each unit has a
    // recorded attempt. qWait() runs the event loop, which also keeps station.state() up to date
    // if the station ends early.
    while (records.size() < 3 && clock.elapsed() < 60000 && station.state() == QProcess::Running) {
        QTest::qWait(200);
        records = stationRecords(work.filePath(QStringLiteral("history.sqlite")));
    }
    ::kill(pid_t(station.processId()), SIGTERM);
    QVERIFY(station.waitForFinished(20000));
    // Read once more now that the station has ended, to take in what it wrote after the last poll.
    records = stationRecords(work.filePath(QStringLiteral("history.sqlite")));

    // A record reads "success passed|<log file>"; field 0 before the '|' leaves the log's name out
    // of the comparison.
    QCOMPARE(records.value(QStringLiteral("1-1.1")).section(QLatin1Char('|'), 0, 0), QStringLiteral("success passed"));
    QCOMPARE(records.value(QStringLiteral("1-1.3")).section(QLatin1Char('|'), 0, 0), QStringLiteral("success passed"));
    const QString replayed = records.value(QStringLiteral("1-1.2"));
    QCOMPARE(replayed.section(QLatin1Char('|'), 0, 0), QStringLiteral("failure upgrade fail 8"));
    // the station's log of the replayed unit ends where the field log does: block 2 refused
    QFile stationLog(work.filePath(QStringLiteral("Log/") + replayed.section(QLatin1Char('|'), 1)));
    QVERIFY2(stationLog.open(QIODevice::ReadOnly), qPrintable(stationLog.fileName()));
    const QByteArray written = stationLog.readAll();
    QVERIFY(written.endsWith("\nIN:  03\nupgrade fail 8"));
    // Blocks count from 0, so a refusal at block 2 leaves three data frames in the log: 0, 1 and
    // 2.
    QCOMPARE(written.count("OUT:  69 "), 3);
    QVERIFY2(!line.said().contains(QStringLiteral("diverged")), qPrintable(line.said()));
}

// started with standard output and error closed, as a careless service manager or script
// starts it: the first descriptors it opens itself must not become them
void TestEmulatedLineProcess::flashesWithStandardDescriptorsClosed()
{
    ScopedWorkingDir work;
    QTemporaryDir tmp(QStringLiteral("/tmp/line-test-XXXXXX"));
    QVERIFY(tmp.isValid());
    LineProcess line(tmp.path());
    QVERIFY2(line.start({"--ports", "1", "--profile", "instant"}), qPrintable(line.said()));
    const QString image = writeSampleImage(work);
    QVERIFY(!image.isEmpty());

    QProcess flash;
    flash.setProcessEnvironment(toolEnvironment(line.umockdevDir()));
    flash.setWorkingDirectory(work.path());
    // The shell takes the program as $0 and the rest as "$@", closes descriptors 1 and 2, then
    // becomes the program through exec. The exit status checked below is therefore the tool's own.
    flash.start(QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" \"$@\" >&- 2>&-", QStringLiteral(FLASH_PROGRAM),
                                            "--image", image, "--timeout", "60", "--fast"});
    QVERIFY(flash.waitForFinished(120000));
    QCOMPARE(flash.exitStatus(), QProcess::NormalExit);
    QCOMPARE(flash.exitCode(), 0);
    QVERIFY2(line.waitFor(QStringLiteral("flashed 1-1.1 SN-1-1")), qPrintable(line.said()));
    // With its output closed the tool cannot report anything there, so the proof is its exit code,
    // the line's own report and the history in its working directory.
    QVERIFY(QFileInfo(work.filePath(QStringLiteral("history.sqlite"))).isFile());
}

QTEST_GUILESS_MAIN(TestEmulatedLineProcess)
#include "test_emulated_line_process.moc"
