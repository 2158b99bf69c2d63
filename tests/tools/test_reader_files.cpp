#include "history/history_schema.h"
#include "history/station_history.h"
#include "reader_commands.h"
#include "reader_run.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

// The reader and the files around it: which history it finds, what it may read, what it
// writes to, and that reading never changes what lies beside a station's file, whoever reads.

namespace {

// a history file with one record of the station `station`, written as the tool writes it
void writeHistory(const QString &path, const QString &station)
{
    QDir().mkpath(QFileInfo(path).path());
    StationHistory history(path);
    AttemptRecord record = sampleRecord(station);
    record.station = station;
    history.record(record);
}

QString fileType(const QString &path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(info.st_mode))
        return QStringLiteral("character device");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("directory");
    return S_ISREG(info.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

// every name in the directory with its owner, to see that nothing was added or taken over
QStringList ownedEntries(const QString &dir)
{
    QStringList entries;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                         QDir::Name))
        entries << QStringLiteral("%1 %2").arg(info.fileName()).arg(info.ownerId());
    return entries;
}

using Setup = std::function<void(const QString &dir)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestReaderFiles : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qunsetenv("XDG_DATA_HOME");
    }

    // without --db: the current directory's history.sqlite, or else the installed window's, or
    // else the installed station's; with both installed, both are read as one history
    void defaultHistoryIsFound_data()
    {
        QTest::addColumn<QStringList>("stations");  // where histories are: "here", "tool", "station", "home"
        QTest::addColumn<QString>("dataHome");      // XDG_DATA_HOME, relative to the test's directory
        QTest::addColumn<QStringList>("readFrom");  // in the order they are named

        QTest::newRow("in the current directory") << QStringList{"here", "tool"} << "data" << QStringList{"here"};
        QTest::newRow("in the tool's working directory") << QStringList{"tool"} << "data" << QStringList{"tool"};
        QTest::newRow("a relative XDG_DATA_HOME is not used") << QStringList{"home"} << "relative"
                                                              << QStringList{"home"};
        QTest::newRow("in the station's working directory") << QStringList{"station"} << "data"
                                                            << QStringList{"station"};
        QTest::newRow("the window's and the station's") << QStringList{"tool", "station"} << "data"
                                                        << QStringList{"tool", "station"};
        // its columns added since read as empty
        QTest::newRow("an older window's and the station's") << QStringList{"old tool", "station"} << "data"
                                                              << QStringList{"old tool", "station"};
    }

    void defaultHistoryIsFound()
    {
        QFETCH(QStringList, stations);
        QFETCH(QString, dataHome);
        QFETCH(QStringList, readFrom);
        ScopedWorkingDir dir;
        // a home of the test's own
        const QByteArray home = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
        qputenv("HOME", dir.filePath("home").toUtf8());
        const QMap<QString, QString> places{
            {"here", dir.filePath("history.sqlite")},
            {"tool", dir.filePath("data/firmware-line-upgrade/history.sqlite")},
            {"home", dir.filePath("home/.local/share/firmware-line-upgrade/history.sqlite")},
            {"station", dir.filePath("data/firmware-line-station/history.sqlite")},
            {"old tool", dir.filePath("data/firmware-line-upgrade/history.sqlite")},
        };
        for (const QString &station : stations) {
            if (station != "old tool") {
                writeHistory(places[station], station);
                continue;
            }
            QDir().mkpath(QFileInfo(places[station]).path());
            HistoryFixture old(places[station], HistoryFixture::FirstVersion);
            old.add({{"station", station}});
        }
        qputenv("XDG_DATA_HOME", dataHome == "relative" ? QByteArray("relative") : dir.filePath(dataHome).toUtf8());

        const Run run = reader({"list", "--json"});
        QCOMPARE(run.status, 0);
        QStringList stationsRead;
        for (const QJsonValue &row : QJsonDocument::fromJson(run.out.toUtf8()).array())
            stationsRead << row.toObject().value("station").toString();
        stationsRead.sort();
        QStringList expected = readFrom;
        expected.sort();
        QCOMPARE(stationsRead, expected);
        QStringList paths;
        for (const QString &place : readFrom)
            paths << places[place];
        QCOMPARE(run.err, "firmware-line-history: reading " + paths.join(" and ") + "\n");
        // the other commands read the same
        const Run summary = reader({"summary", "--json"});
        QCOMPARE(summary.status, 0);
        QCOMPARE(summary.err, run.err);
        const Run exported = reader({"export", "--csv", "out.csv"});
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err, run.err);
        QFile csv("out.csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count('\n'), readFrom.size() + 1); // the heading and one line per record
    }

    // the installed window's and station's histories read together: report finds each failure
    // log in the Log folder beside the history that holds its record
    void reportFindsTheLogsOfBothHistories()
    {
        ScopedWorkingDir dir;
        const QByteArray home = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
        qputenv("HOME", dir.filePath("home").toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        // a chip-model failure as the tool logs it
        const QByteArray log = "OUT:  1e 4e 51 4d\nOUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\n"
                               "IN:  d2 43 48 50 4c 44 2d 42 37 00 00 00 78\nupgrade fail 4";
        const QStringList logNames{"26-12-16 03-00-02log.txt", "26-12-16 03-20-02log 1-1.3.txt"};
        const QStringList folders{"data/firmware-line-upgrade", "data/firmware-line-station"};
        for (int i = 0; i < 2; ++i) {
            QVERIFY(QDir().mkpath(dir.filePath(folders[i] + "/Log")));
            HistoryFixture file(dir.filePath(folders[i] + "/history.sqlite"), HistoryFixture::FirstVersion);
            file.add({{"started_at", "2026-12-16T03:00:00.000Z"}, {"result", "failure"}, {"failed_step", 4},
                      {"failed_step_name", "chip model"}, {"log_file", logNames[i]}});
            QFile written(dir.filePath(folders[i] + "/Log/" + logNames[i]));
            QVERIFY(written.open(QIODevice::WriteOnly) && written.write(log) == log.size());
        }

        const Run report = reader({"report", "--html", "report.html", "--since", "2026-12-16", "--until",
                                   "2026-12-17"});
        QCOMPARE(report.status, 0);
        QFile page("report.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        QVERIFY2(!html.contains("not found in"), qPrintable(html.mid(html.indexOf("not found in") - 200, 400)));
        for (const QString &name : logNames)
            QVERIFY2(html.contains(name.toHtmlEscaped()), qPrintable(name));
    }

    // --csv and --html: a FIFO or a device is written to as it is, never replaced by a file
    void outputsAreWrittenToNotReplaced_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        for (const QString command : {"export", "report"}) {
            QTest::addRow("%s to a FIFO", qPrintable(command)) << command << "fifo" << 0 << "";
            QTest::addRow("%s to /dev/null", qPrintable(command)) << command << "/dev/null" << 0 << "";
            QTest::addRow("%s to /dev/full", qPrintable(command))
                << command << "/dev/full" << 1 << "cannot write /dev/full: No space left on device";
            QTest::addRow("%s to a directory", qPrintable(command))
                << command << "." << 2
                << ". is a directory: give a file, a FIFO, a character device or - for standard output";
        }
    }

    void outputsAreWrittenToNotReplaced()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, error);
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        const QString path = target == "fifo" ? dir.filePath("fifo") : target;
        if (target == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const QString type = fileType(path);

        // what comes out of the FIFO, read as a program at its other end would
        QByteArray received;
        std::thread otherEnd;
        if (target == "fifo") {
            otherEnd = std::thread([&received, path] {
                QFile fifo(path);
                if (fifo.open(QIODevice::ReadOnly))
                    received = fifo.readAll();
            });
        }
        const Run run = reader({command, "--db", file.path(), command == "export" ? "--csv" : "--html", path,
                                "--since", "2026-12-16", "--until", "2026-12-16"});
        if (otherEnd.joinable())
            otherEnd.join();
        QCOMPARE(run.status, status);
        QCOMPARE(run.err, error.isEmpty() ? QString() : "firmware-line-history: " + error + "\n");
        QCOMPARE(fileType(path), type);
        if (target == "fifo")
            QVERIFY2(received.contains(command == "export" ? "station,local_id," : "<!DOCTYPE html>"),
                     received.left(200).constData());
    }

    // a failure log is read only when it is a regular file: a FIFO would hang the reader, a
    // link to /dev/zero would never end
    void logsThatAreNoRegularFiles_data()
    {
        QTest::addColumn<Setup>("make");
        QTest::newRow("a FIFO") << Setup([](const QString &path) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        });
        QTest::newRow("a link to /dev/zero") << Setup([](const QString &path) {
            QVERIFY(QFile::link("/dev/zero", path));
        });
        QTest::newRow("a directory") << Setup([](const QString &path) { QVERIFY(QDir().mkpath(path)); });
    }

    void logsThatAreNoRegularFiles()
    {
        QFETCH(Setup, make);
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        const QString log = "26-12-16 04-00-04log.txt";
        file.add({{"result", "failure"}, {"failed_step", 8}, {"failed_step_name", "data block"}, {"log_file", log}});
        QVERIFY(QDir().mkdir("Log"));
        make(dir.filePath("Log/" + log));

        const Run report = reader({"report", "--db", file.path(), "--html", "report.html", "--since", "2026-12-16",
                                 "--until", "2026-12-16"});
        QCOMPARE(report.status, 0);
        QFile page("report.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY2(page.readAll().contains(QString(log + " (not read from " + dir.filePath("Log")
                                                 + ": not a regular file)").toUtf8()),
                 "the page says why the log is not explained");

        const Run explain = reader({"explain", "Log/" + log});
        QCOMPARE(explain.status, 1);
        QCOMPARE(explain.err, "firmware-line-history: Log/" + log + ": cannot read the file (not a regular file)\n");
    }

    // Another user reads the station's file while the tool's user writes it, or after: the
    // reader adds no file beside it and takes none over (a -wal or -shm it owned would stop
    // the tool from writing), and reads every committed record, also from a folder it may not
    // write. The reader runs as the user nobody.
    void anotherUsersReaderLeavesTheFileAlone_data()
    {
        QTest::addColumn<bool>("toolRunning");   // the tool keeps the file open meanwhile
        QTest::addColumn<bool>("onlyJournal");   // a killed tool left its -wal, its -shm was removed
        QTest::addColumn<int>("folderMode");

        QTest::newRow("the tool closed, a folder the reader may write") << false << false << 0777;
        QTest::newRow("the tool closed, a folder the reader may not write") << false << false << 0755;
        QTest::newRow("the tool writing, a folder the reader may write") << true << false << 0777;
        QTest::newRow("the tool writing, a folder the reader may not write") << true << false << 0755;
        QTest::newRow("a killed tool's journal alone") << false << true << 0755;
    }

    void anotherUsersReaderLeavesTheFileAlone()
    {
        QFETCH(bool, toolRunning);
        QFETCH(bool, onlyJournal);
        QFETCH(int, folderMode);
        if (::geteuid() != 0)
            QSKIP("needs root, to run the reader as another user (nobody)");
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty())
            QSKIP("setpriv (util-linux) is not installed");

        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(folderMode)) == 0);
        const QString path = dir.filePath(kHistoryFileName);
        auto tool = std::make_unique<StationHistory>(path);
        for (int i = 0; i < 3; ++i)
            tool->record(sampleRecord(QString::number(i)));
        if (onlyJournal) {
            // what a killed tool leaves: its journal holds the records, which the file does not yet
            QTemporaryDir killed;
            QVERIFY(QFile::copy(path, killed.filePath("history.sqlite")));
            QVERIFY(QFile::copy(path + "-wal", killed.filePath("history.sqlite-wal")));
            tool.reset();
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::copy(killed.filePath("history.sqlite"), path));
            QVERIFY(QFile::copy(killed.filePath("history.sqlite-wal"), path + "-wal"));
        } else if (!toolRunning) {
            tool.reset();
        }
        const QStringList before = ownedEntries(dir.path());

        QProcess asNobody;
        asNobody.setProgram(setpriv);
        asNobody.setArguments({"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", READER_PROGRAM, "list",
                             "--json", "--db", path});
        asNobody.setWorkingDirectory("/");
        asNobody.start();
        QVERIFY(asNobody.waitForFinished(30000));
        const QString err = QString::fromUtf8(asNobody.readAllStandardError());
        QVERIFY2(asNobody.exitCode() == 0, qPrintable(err));
        QCOMPARE(QJsonDocument::fromJson(asNobody.readAllStandardOutput()).array().size(), 3);
        QCOMPARE(ownedEntries(dir.path()), before);

        // and the tool goes on writing
        if (!tool)
            tool = std::make_unique<StationHistory>(path);
        tool->record(sampleRecord("after the reader"));
        QCOMPARE(tool->problem(), QString());
        QCOMPARE(HistoryFixture(path).records().size(), 4);
    }
};

QTEST_MAIN(TestReaderFiles)
#include "test_reader_files.moc"
