#include "app/boot.h"
#include "history/history_schema.h"
#include "operator/window_operator.h"
#include "support/working_dir.h"

#include <QtTest>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression kLogName(
    QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\dlog(-\\d+)?\\.txt$"));

void fail(Boot &boot, const QString &message)
{
    WindowOperator(&boot).need<QStatusBar>("statusBar")->showMessage(message);
    boot.writeLogFile(QString());
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// every file under Log with its content
QMap<QString, QByteArray> logFiles(const ScopedWorkingDir &dir)
{
    QMap<QString, QByteArray> files;
    const QDir logDir(dir.filePath("Log"));
    for (const QString &name : logDir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, contentOf(logDir.filePath(name)));
    return files;
}

QString stamp(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm-ss"));
}

enum class LogDir { AFile, ReadOnly, Full };

// Log as a tmpfs of its own, mounted for as long as this lives; root may write into a
// read-only directory, but not into a read-only file system
class LogMount
{
public:
    bool mount(const QString &path, const QString &options)
    {
        QDir().mkpath(path);
        if (QProcess::execute(QStringLiteral("mount"),
                              {"-t", "tmpfs", "-o", options, "boot-test-log", path}) != 0)
            return false;
        mounted = path;
        return true;
    }
    ~LogMount()
    {
        if (!mounted.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {mounted});
    }

private:
    QString mounted;
};

// what the process writes to standard error while it lives
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        file.open();
        ::dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        restore();
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

Q_DECLARE_METATYPE(LogDir)

class WriteLogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesLogTextAndMessage_data();
    void writesLogTextAndMessage();
    void neverOverwritesEarlierLog();
    void logInTheWay();
    void unsavedLogIsShown_data();
    void unsavedLogIsShown();
    void logIsReadableLikeAnyNewFile_data();
    void logIsReadableLikeAnyNewFile();
    void leftOverTemporaryIsNoLog();
};

void WriteLogFileTest::writesLogTextAndMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("port search failure") << "serial not found " << QByteArray("serial not found ");
    QTest::newRow("non-ASCII text and a line feed stay UTF-8 and one byte")
        << QString::fromUtf8("Gerät\nantwortet nicht")
        << QByteArray("Ger\xc3\xa4t\nantwortet nicht");
}

void WriteLogFileTest::writesLogTextAndMessage()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, content);

    ScopedWorkingDir dir;
    Boot boot;
    const QDateTime before = QDateTime::currentDateTime();
    fail(boot, message);
    const QDateTime after = QDateTime::currentDateTime();

    const QMap<QString, QByteArray> files = logFiles(dir);
    QCOMPARE(files.size(), 1);
    const QString name = files.firstKey();
    // named by the second of writing, without any suffix for the first file of a second
    QVERIFY2(name == stamp(before) + "log.txt" || name == stamp(after) + "log.txt", qPrintable(name));
    QCOMPARE(files.first(), content);
    QCOMPARE(WindowOperator(&boot).status(), message);
}

void WriteLogFileTest::neverOverwritesEarlierLog()
{
    ScopedWorkingDir dir;
    Boot boot;

    // earlier logs take the plain name of this second and of the next few, so both
    // failures below fall in a second that already has a log
    QVERIFY(QDir(dir.path()).mkdir("Log"));
    const QDateTime now = QDateTime::currentDateTime();
    QMap<QString, QByteArray> earlier;
    for (int s = 0; s < 10; ++s)
        earlier.insert(stamp(now.addSecs(s)) + "log.txt", "earlier " + QByteArray::number(s));
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        QFile file(dir.filePath("Log/" + it.key()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }

    fail(boot, "first");
    fail(boot, "second");

    QMap<QString, QByteArray> added = logFiles(dir);
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
        QCOMPARE(added.take(it.key()), it.value());

    QCOMPARE(added.size(), 2);
    const QString first = added.key("first");
    const QString second = added.key("second");
    QVERIFY2(first.endsWith("log-2.txt") && kLogName.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(second.endsWith("log-2.txt") || second.endsWith("log-3.txt"), qPrintable(second));
    QVERIFY(kLogName.match(second).hasMatch());
}

void WriteLogFileTest::logInTheWay()
{
    ScopedWorkingDir dir;
    Boot boot;
    {
        QFile obstacle(dir.filePath("Log"));
        QVERIFY(obstacle.open(QIODevice::WriteOnly));
        obstacle.write("not a directory");
    }

    fail(boot, "port lost");
    QVERIFY(QFileInfo(dir.filePath("Log")).isFile());
    QCOMPARE(contentOf(dir.filePath("Log")), QByteArray("not a directory"));
    // the settings file and the obstacle; the station history's files sit beside them
    QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QString &name) { return name.startsWith(kHistoryFileName); }),
                  entries.end());
    QCOMPARE(entries.size(), 2);

    // the next failure finds the way clear again
    QVERIFY(QFile::remove(dir.filePath("Log")));
    fail(boot, "port lost again");
    const QMap<QString, QByteArray> files = logFiles(dir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first(), QByteArray("port lost again"));
}

void WriteLogFileTest::unsavedLogIsShown_data()
{
    QTest::addColumn<LogDir>("logDir");
    QTest::addColumn<QString>("reason"); // in the mark's tool tip and on standard error

    QTest::newRow("Log is a file") << LogDir::AFile << "Not a directory";
    QTest::newRow("Log is read-only") << LogDir::ReadOnly << "Read-only file system";
    QTest::newRow("Log is full") << LogDir::Full << "No space left on device";
}

// A failure whose log cannot be saved once left nothing, or a log cut off before its failure
// message, and said nothing. The verdict is shown as ever; a red mark beside it says that
// the log is missing and why, and no partial file stands under a log name.
void WriteLogFileTest::unsavedLogIsShown()
{
    QFETCH(LogDir, logDir);
    QFETCH(QString, reason);

    ScopedWorkingDir dir;
    const QString logPath = dir.filePath("Log");
    LogMount mount;
    switch (logDir) {
    case LogDir::AFile: {
        QFile obstacle(logPath);
        QVERIFY(obstacle.open(QIODevice::WriteOnly));
        break;
    }
    case LogDir::ReadOnly:
        if (!mount.mount(logPath, "ro,size=64k"))
            QSKIP("mounting a tmpfs is not allowed here; run the tests as root with CAP_SYS_ADMIN");
        break;
    case LogDir::Full: {
        if (!mount.mount(logPath, "size=64k"))
            QSKIP("mounting a tmpfs is not allowed here; run the tests as root with CAP_SYS_ADMIN");
        // no room left: the log file can be made, but its first write fails
        QFile filler(logPath + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        break;
    }
    }
    const QStringList before = QDir(logPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    Boot boot;
    const WindowOperator op(&boot);
    QVERIFY(!op.find<QLabel>("label_logNotSaved"));
    StderrCapture stderrText;
    fail(boot, "serial not found ");
    const QString written = stderrText.text();

    // the failure message stays, and the mark comes beside it
    QCOMPARE(boot.statusBar()->currentMessage(), QString("serial not found "));
    const QLabel *mark = op.find<QLabel>("label_logNotSaved");
    QVERIFY(mark);
    QVERIFY(mark->isVisibleTo(&boot));
    QCOMPARE(mark->text(), QString("log not saved"));
    QVERIFY2(mark->toolTip().contains(reason), qPrintable(mark->toolTip()));
    QVERIFY2(written.contains(mark->toolTip()), qPrintable(written));
    // nothing new in Log, neither under a log name nor as a left-over temporary file
    if (logDir != LogDir::AFile)
        QCOMPARE(QDir(logPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void WriteLogFileTest::logIsReadableLikeAnyNewFile_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    QTest::newRow("umask 022") << 022 << 0644;
    QTest::newRow("umask 027") << 027 << 0640;
    QTest::newRow("umask 002") << 002 << 0664;
}

// a log once came out 0600 from its temporary file, unreadable by the line's other users
void WriteLogFileTest::logIsReadableLikeAnyNewFile()
{
    QFETCH(int, umask);
    QFETCH(int, mode);

    ScopedWorkingDir dir;
    Boot boot;
    const mode_t before = ::umask(mode_t(umask));
    fail(boot, "upgrade fail 8");
    ::umask(before);

    const QMap<QString, QByteArray> files = logFiles(dir);
    QCOMPARE(files.size(), 1);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("Log/" + files.firstKey())).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), mode);
}

// a temporary left behind by a crash keeps its hidden name: the next log takes its own name
// beside it, and nothing reads the temporary as a log
void WriteLogFileTest::leftOverTemporaryIsNoLog()
{
    ScopedWorkingDir dir;
    QVERIFY(QDir(dir.path()).mkdir("Log"));
    QFile leftOver(dir.filePath("Log/.unsaved-log-Ab12Cd"));
    QVERIFY(leftOver.open(QIODevice::WriteOnly));
    leftOver.write("OUT:  1e 4e");
    leftOver.close();

    Boot boot;
    fail(boot, "upgrade fail 4");
    const QMap<QString, QByteArray> files = logFiles(dir);
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.value(".unsaved-log-Ab12Cd"), QByteArray("OUT:  1e 4e"));
    QStringList names = files.keys();
    names.removeAll(".unsaved-log-Ab12Cd");
    QVERIFY2(kLogName.match(names.first()).hasMatch(), qPrintable(names.first()));
    QCOMPARE(files.value(names.first()), QByteArray("upgrade fail 4"));
    // what the operator and the reader see as logs
    QCOMPARE(QDir(dir.filePath("Log")).entryList(QDir::Files), QStringList{names.first()});
}

QTEST_MAIN(WriteLogFileTest)
#include "test_write_log_file.moc"
