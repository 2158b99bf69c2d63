#include "app/boot.h"
#include "support/working_dir.h"

#include <QtTest>
#include <QStatusBar>

namespace {

const QRegularExpression kLogName(
    QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\dlog(-\\d+)?\\.txt$"));

void fail(Boot &boot, const QString &message)
{
    boot.findChild<QStatusBar *>("statusBar")->showMessage(message);
    boot.writeLogFile();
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

} // namespace

class WriteLogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesLogTextAndMessage_data();
    void writesLogTextAndMessage();
    void neverOverwritesEarlierLog();
    void logInTheWay();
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
    QCOMPARE(boot.findChild<QStatusBar *>("statusBar")->currentMessage(), message);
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
    // logText is kept between the two calls, so the second file repeats the first message
    const QString first = added.key("first");
    const QString second = added.key("firstsecond");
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
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);

    // the message reached logText all the same: the next log carries it
    QVERIFY(QFile::remove(dir.filePath("Log")));
    fail(boot, " again");
    const QMap<QString, QByteArray> files = logFiles(dir);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first(), QByteArray("port lost again"));
}

QTEST_MAIN(WriteLogFileTest)
#include "test_write_log_file.moc"
