/*
 * Runs the real programs as child processes and judges them by their output, exit codes, history
 * database and web answers. initTestCase starts the emulated line, takes the device root it prints
 * and starts a station on that root; both run until cleanupTestCase. Qt Test runs the slots in the
 * order they are declared, and that order matters: pageFollowsTheLine plugs in the units whose
 * records viewerSees relies on. The remaining tests start programs of their own in fresh
 * directories and leave the shared station alone.
 */
#include "demo/sample_image.h"
#include "emulator/boot_loader_model.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

// The station's web face, from outside: firmware-line-station run as the program, with
// --web on 127.0.0.1, against boot-emulated-line in a process of its own; a viewer's checks
// (tests/web/web_checks.py: the stock JSON Schema validator and Prometheus parser) and
// headless Chromium talk to it only on 127.0.0.1.

namespace {

// The longest a program may take to say that it is ready, or to end when it is meant to; the waits
// return earlier if they can.
constexpr int kStartMs = 60000;
constexpr int kUnits = 4;
const QString kToken = QStringLiteral("a-token-of-some-length-0123456789");

// False if the file can't be opened, written in full or given its permissions. Empty permissions
// leave the mode as the system made it.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// a working directory with the image and the station's settings, `extra` lines in [STATION]
bool prepareStationDir(const QString &dir, const QByteArray &extra = QByteArray())
{
    // The extra lines go between the last [STATION] line and the [PortNames] header, so they must
    // end in a line break, or the header would run on from them. The name "first" for 1-1.1 is
    // looked for on the page later.
    return writeFile(dir + QStringLiteral("/image.bin"), sampleImage(emu::kDefaultChipModel))
           && writeFile(dir + QStringLiteral("/firmware-line-station.ini"),
                        "[STATION]\nPorts=1-1.*\nBinPath=image.bin\nFastLine=true\n" + extra
                            + "[PortNames]\n1-1.1=first\n");
}

QProcessEnvironment plainEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // If the test itself runs under umockdev, its children would inherit the emulated bus. Both
    // variables are taken out here, and initTestCase puts them back for the shared station alone.
    environment.remove(QStringLiteral("LD_PRELOAD"));
    environment.remove(QStringLiteral("UMOCKDEV_DIR"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Can take 45 s at worst: 20 s after the first SIGTERM, 20 s after the second and 5 s after the
// kill. A process that never started or has already ended is left alone, so cleanup may call this
// in any case.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(20000)) {
        ::kill(pid_t(process.processId()), SIGTERM); // the second ends attempts at once
        if (!process.waitForFinished(20000))
            process.kill();
        process.waitForFinished(5000);
    }
}

// waits for a line of `process` that matches; its first capture, or empty
QString waitForLine(QProcess &process, const QRegularExpression &pattern, QByteArray &seen, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // The output is gathered in the caller's buffer, so a line that arrives in two parts still
        // matches. A later call with the same buffer also finds lines that an earlier call has
        // read.
        seen += process.readAllStandardOutput();
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(seen));
        // The pattern needs a capture group, as the result is the first capture and an empty one
        // reads as "not found".
        if (match.hasMatch())
            return match.captured(1);
        // Checked after the match, so that the last output of a program that has just ended is
        // still looked at.
        if (process.state() == QProcess::NotRunning)
            break;
        // Short waits bring the loop back to its clock, even if the program prints nothing.
        process.waitForReadyRead(200);
    }
    return QString();
}

int recordCount(const QString &historyFile)
{
    // -1 means that the database couldn't be read, which is not the same as a table without
    // records.
    int count = -1;
    {
        // The inner block makes db and query go out of scope before removeDatabase(), which needs
        // a connection that is no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(historyFile);
        // Read-only, so a missing history is not created by looking at it, and the running
        // station's file is not changed.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT count(*) FROM attempts")) && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// the check of web_checks.py against the station at `url`: empty when it held
QString runCheck(const QString &check, const QString &url, const QString &dir, const QString &token)
{
    QProcess python;
    python.setProcessEnvironment(plainEnvironment());
    python.start(QStringLiteral(WEB_PYTHON), {QStringLiteral(WEB_CHECKS), check, url, dir, token,
                                              QStringLiteral(HISTORY_PROGRAM), QStringLiteral(STATION_SCHEMA)});
    // At this return the QProcess is destroyed, which also ends a check that still runs.
    if (!python.waitForFinished(180000))
        return QStringLiteral("the check did not finish");
    if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        return QString();
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
}

} // namespace

class TestStationWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageFollowsTheLine();
    void viewerSees_data();
    void viewerSees();
    void refusedAtStart_data();
    void refusedAtStart();
    void tokenIsAsked();
    void servesOverTls();
    void saysWhenNoDisplay_data();
    void saysWhenNoDisplay();
    void cleanupTestCase();

private:
    // Declared before the processes, so it is destroyed after them and the directory outlives the
    // station that works in it.
    QTemporaryDir work;
    QProcess line;
    QProcess station;
    // Set by initTestCase from what the station prints, as the port number isn't known before.
    QString url;
};

void TestStationWeb::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(prepareStationDir(work.path()));
    line.setProcessEnvironment(plainEnvironment());
    // The line starts with four ports and no units; they come later, through commands on its
    // standard input.
    line.start(QStringLiteral(LINE_PROGRAM), {"--ports", QString::number(kUnits), "--profile", "instant", "--empty"});
    QByteArray lineOutput;
    const QString root = waitForLine(line, QRegularExpression(QStringLiteral("UMOCKDEV_DIR=(\\S+)")), lineOutput, kStartMs);
    // A skip in initTestCase skips all the tests of this class, not just this function.
    if (root.isEmpty())
        QSKIP("the emulated line did not start (it needs umockdev)");
    // The brackets around "ready:" are there for waitForLine(), which returns the first capture.
    QVERIFY(!waitForLine(line, QRegularExpression(QStringLiteral("(ready:)")), lineOutput, kStartMs).isEmpty());

    QProcessEnvironment environment = plainEnvironment();
    // Both variables are needed: the preloaded library redirects the station's device access, and
    // UMOCKDEV_DIR tells it where to. The root is known only once the line has printed it, so the
    // line must start first.
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), root);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libumockdev-preload.so.0"));
    station.setProcessEnvironment(environment);
    station.setWorkingDirectory(work.path());
    // Port 0 lets the system choose a free one, so runs side by side don't collide; the chosen
    // port is read from the station's output.
    station.start(QStringLiteral(STATION_PROGRAM), {QStringLiteral("--web"), QStringLiteral("127.0.0.1:0")});
    QByteArray stationOutput;
    url = waitForLine(station, QRegularExpression(QStringLiteral("at (http://127\\.0\\.0\\.1:\\d+/)")), stationOutput,
                      kStartMs);
    QVERIFY2(!url.isEmpty(), stationOutput + station.readAllStandardError());
}

// Chromium opens the page before any unit is on the line; the units come, and the page shows
// each tile's verdict from the event stream, without a reload.
void TestStationWeb::pageFollowsTheLine()
{
    const QString domFile = work.filePath(QStringLiteral("page.html"));
    QProcess browser;
    browser.setProcessEnvironment(plainEnvironment());
    // The last three arguments are texts of the finished page: one tile that passed, the one that
    // failed, and the totals, 3 and 1 of the four units.
    browser.start(QStringLiteral(WEB_PYTHON),
                  {QStringLiteral(PAGE_DOM), QStringLiteral(CHROMIUM), url, domFile, QStringLiteral(SCREENSHOT_FILE),
                   QStringLiteral("data-position=\"1-1.1\" data-state=\"passed\""),
                   QStringLiteral("data-position=\"1-1.3\" data-state=\"failed\""),
                   QStringLiteral("Passed 3   Failed 1")});
    QVERIFY(browser.waitForStarted());
    // the page is open and follows the stream before the first unit comes
    QCOMPARE(runCheck(QStringLiteral("viewer"), url, work.path(), QString()), QString());
    // Sends "plug 1", "plug 2", "plug 3 wrong-model" and "plug 4". The third is the one that has
    // to fail, with "upgrade fail 4".
    for (int port = 1; port <= kUnits; ++port)
        line.write(QStringLiteral("plug %1%2\n").arg(port).arg(port == 3 ? " wrong-model" : "").toUtf8());
    QVERIFY(line.waitForBytesWritten(5000));
    QVERIFY(browser.waitForFinished(180000));
    QFile file(domFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString dom = QString::fromUtf8(file.readAll());
    // Reads the station's output only when the test is about to fail. Otherwise it has to stay
    // unread, because the verdict lines checked further down are in it.
    if (browser.exitCode() != 0)
        qWarning("station:\n%s\n%s\nline:\n%s\npage:\n%s", station.readAllStandardOutput().constData(),
                 station.readAllStandardError().constData(), line.readAllStandardOutput().constData(), qPrintable(dom));
    QVERIFY2(browser.exitCode() == 0, qPrintable(browser.readAllStandardError()));
    // The failed unit leaves a record too, so there are four and not three.
    QCOMPARE(recordCount(work.filePath(QStringLiteral("history.sqlite"))), kUnits);
    for (const char *position : {"1-1.1", "1-1.2", "1-1.3", "1-1.4"}) {
        // The count of updates must start with 1 to 9. A tile that still says 0 got its state with
        // the page and not from the stream, and fails here.
        const QRegularExpression changed(
            QStringLiteral("data-position=\"%1\"[^>]* data-updates=\"[1-9]").arg(QLatin1String(position)));
        QVERIFY2(changed.match(dom).hasMatch(), qPrintable(QStringLiteral("tile %1 not changed by the stream:\n%2")
                                                               .arg(QLatin1String(position), dom)));
    }
    // the window's texts: the port's name, a failure's message
    QVERIFY2(dom.contains(QStringLiteral("1-1.1  first")) && dom.contains(QStringLiteral("upgrade fail 4 (click to explain)")),
             qPrintable(dom));
    QVERIFY(QFile::exists(QStringLiteral(SCREENSHOT_FILE)));
    // without a screen, the station says each verdict on standard output, as the command does
    QByteArray output;
    const QRegularExpression verdict(QStringLiteral("(?m)^1-1\\.\\d  SN-\\d-1  (PASS|FAIL)"));
    // Waits at most 50 times 200 ms, 10 s in all, and stops once four verdicts are in. With (?m)
    // the ^ matches at each line start, so that every unit's line is counted.
    for (int wait = 0; wait < 50 && QString::fromUtf8(output).count(verdict) < kUnits; ++wait) {
        station.waitForReadyRead(200);
        output += station.readAllStandardOutput();
    }
    const QString said = QString::fromUtf8(output);
    // A pass ends after its seconds, while the failure below goes on with its message and the path
    // of its log.
    QCOMPARE(said.count(QRegularExpression(QStringLiteral("(?m)^1-1\\.\\d  SN-\\d-1  PASS  \\d+\\.\\d s$"))), 3);
    QVERIFY2(said.contains(QRegularExpression(
                 QStringLiteral("(?m)^1-1\\.3  SN-3-1  FAIL  \\d+\\.\\d s  upgrade fail 4  log: Log/.+log 1-1\\.3\\.txt$"))),
             qPrintable(said));
}

void TestStationWeb::viewerSees_data()
{
    QTest::addColumn<QString>("check");
    // The data is the name of a check in the Python script; the row's name says what it proves.
    QTest::newRow("ports and records as the history holds them") << QStringLiteral("api");
    QTest::newRow("one attempt_end per record, resumed, valid by the schema") << QStringLiteral("events");
    QTest::newRow("metrics parsed by Prometheus's parser, counted as the history") << QStringLiteral("metrics");
    QTest::newRow("oversized, slow, too many and unknown requests refused, no verdict changed")
        << QStringLiteral("bounds");
}

void TestStationWeb::viewerSees()
{
    QFETCH(QString, check);
    // Holds only after pageFollowsTheLine has run, so this test can't be run alone. Asked again
    // before each check, it also shows whether an earlier one added a record.
    QCOMPARE(recordCount(work.filePath(QStringLiteral("history.sqlite"))), kUnits);
    QCOMPARE(runCheck(check, url, work.path(), QString()), QString());
}

void TestStationWeb::refusedAtStart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("settings");
    // Extra lines for the [STATION] section; in the next column, 0 means that no token file is
    // written.
    QTest::addColumn<int>("tokenMode");
    QTest::addColumn<QString>("said");
    QTest::newRow("an address other than loopback without a token")
        << QStringList{"--web", "0.0.0.0:0"} << QByteArray() << 0 << "is not loopback: it needs a token file";
    QTest::newRow("the same in the settings file")
        << QStringList() << QByteArray("Web=0.0.0.0:0\n") << 0 << "is not loopback: it needs a token file";
    // 0644 is octal: the owner writes, and everyone reads. That last part is the reason for the
    // refusal.
    QTest::newRow("a token file others may read")
        << QStringList{"--web", "0.0.0.0:0", "--web-token", "token"} << QByteArray() << 0644 << "make it 0600";
    // WebKey names a file that exists and has mode 0600, so the lack of a certificate is the only
    // thing to object to.
    QTest::newRow("a key without its certificate")
        << QStringList{"--web", "127.0.0.1:0"} << QByteArray("WebKey=token\n") << 0600
        << "WebCertificate and WebKey go together";
    QTest::newRow("no address") << QStringList{"--web", "somewhere"} << QByteArray() << 0 << "is not ADDRESS:PORT";
}

// refused before anything is served: no traffic at all
void TestStationWeb::refusedAtStart()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, settings);
    QFETCH(int, tokenMode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(prepareStationDir(dir.path(), settings));
    if (tokenMode) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("token")), kToken.toUtf8()));
        // Set with chmod to the exact mode of the row, whatever the umask made of the new file.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("token"))).constData(), mode_t(tokenMode)), 0);
    }
    QProcess program;
    program.setProcessEnvironment(plainEnvironment());
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(STATION_PROGRAM), options);
    // A refused program ends by itself; one that went on to serve would run into this limit and
    // fail here.
    QVERIFY(program.waitForFinished(kStartMs));
    const QString error = QString::fromUtf8(program.readAllStandardError());
    // 2 stands for a refused setting, unlike the 1 that a missing display gives in
    // saysWhenNoDisplay().
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(error.contains(QStringLiteral("firmware-line-station: ")) && error.contains(said), qPrintable(error));
    QVERIFY(!program.readAllStandardOutput().contains("live page"));
}

// with a token file, every request needs it: missing or wrong gets 401
void TestStationWeb::tokenIsAsked()
{
    QTemporaryDir dir;
    QVERIFY(prepareStationDir(dir.path()));
    // The file ends in a line break that isn't part of the token: the check gets kToken without
    // it, and must still be let in.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("token")), kToken.toUtf8() + '\n',
                      QFile::ReadOwner | QFile::WriteOwner));
    QProcess program;
    program.setProcessEnvironment(plainEnvironment());
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(STATION_PROGRAM), {"--web", "127.0.0.1:0", "--web-token", "token"});
    QByteArray output;
    const QString tokenUrl = waitForLine(program, QRegularExpression(QStringLiteral("at (http://127\\.0\\.0\\.1:\\d+/)")),
                                         output, kStartMs);
    QVERIFY2(!tokenUrl.isEmpty(), output + program.readAllStandardError());
    const QString problems = runCheck(QStringLiteral("token"), tokenUrl, dir.path(), kToken);
    // Ended before the comparison, because a failing QCOMPARE returns at once and would skip the
    // orderly stop.
    endProcess(program);
    QCOMPARE(problems, QString());
}

// WebCertificate and WebKey: HTTPS, and nothing in plain HTTP
void TestStationWeb::servesOverTls()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("no openssl to make a certificate with");
    QTemporaryDir dir;
    // Here the address comes from the settings file, and the program is started without options,
    // so this also covers the Web setting with an address that is accepted.
    QVERIFY(prepareStationDir(dir.path(), "Web=127.0.0.1:0\nWebCertificate=cert.pem\nWebKey=key.pem\n"));
    QProcess make;
    make.setWorkingDirectory(dir.path());
    // Makes a self-signed certificate for one day, with an unencrypted key so that nobody is asked
    // for a passphrase. The address is given as subjectAltName too, since that is where clients
    // look for the name they check.
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(make.waitForFinished(kStartMs) && make.exitCode() == 0);
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("key.pem")), QFile::ReadOwner | QFile::WriteOwner));
    QProcess program;
    program.setProcessEnvironment(plainEnvironment());
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(STATION_PROGRAM), QStringList());
    QByteArray output;
    // Only an https address matches, so a station that fell back to plain HTTP would fail here.
    const QString tlsUrl = waitForLine(program, QRegularExpression(QStringLiteral("at (https://127\\.0\\.0\\.1:\\d+/)")),
                                       output, kStartMs);
    QVERIFY2(!tlsUrl.isEmpty(), output + program.readAllStandardError());
    const QString problems = runCheck(QStringLiteral("tls"), tlsUrl, dir.path(), QString());
    endProcess(program);
    QCOMPARE(problems, QString());
}

void TestStationWeb::saysWhenNoDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("the station") << QStringLiteral(STATION_PROGRAM) << QStringLiteral("firmware-line-station");
    QTest::newRow("the window") << QStringLiteral(WINDOW_PROGRAM) << QStringLiteral("firmware-line-upgrade");
}

// one line and exit code 1, not Qt's abort
void TestStationWeb::saysWhenNoDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QProcessEnvironment environment = plainEnvironment();
    // plainEnvironment() sets QT_QPA_PLATFORM to offscreen, which would let the program run
    // without a display, so it has to go along with the two display variables.
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(variable));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(dir.path());
    run.start(program, QStringList());
    QVERIFY(run.waitForFinished(kStartMs));
    // Qt's abort would show as a crash exit. It is checked first, as the exit code means something
    // only after a normal exit.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 1);
    // The whole of standard error is compared, so one more line from Qt or from the program fails
    // the test.
    QCOMPARE(QString::fromUtf8(run.readAllStandardError()),
             name + QStringLiteral(": no display (neither DISPLAY nor WAYLAND_DISPLAY is set); without a screen, "
                                   "run it with QT_QPA_PLATFORM=offscreen\n"));
}

void TestStationWeb::cleanupTestCase()
{
    // The station goes first, so that its devices don't vanish while it is still running.
    endProcess(station);
    endProcess(line);
}

QTEST_MAIN(TestStationWeb)
#include "test_station_web.moc"
