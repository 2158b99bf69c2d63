/*
 * Drives a StationHistory against files that cannot be written, are damaged, or vanish while it is
 * in use. Each test sets up the file's state in a working directory of its own, records attempts
 * through the object, and compares its problem text, warnings and, where checked, signals and
 * waiting count. Except in the test of the waiting limit, which has no file to read, a separate
 * HistoryFixture then reads the file to see which records really arrived. The checks follow
 * record() directly, without running an event loop, so its effects must be complete when it
 * returns.
 */
#include "history/history_schema.h"
#include "history/station_history.h"
#include "support/history_fixture.h"
#include "support/warning_catcher.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

// A file that cannot be written keeps the records in memory until it can; a damaged file is
// moved aside and a new one started. Tests run as root, so a read-only directory would not
// stop them: the obstacles are ones root meets too.

namespace {

// puts an obstacle in the way of the history file at `path`; the returned function removes it
using Obstacle = std::function<std::function<void()>(const QString &dir, const QString &path)>;

// Reads the raw bytes without going through SQLite, so a damaged file can be compared before and
// after it is moved.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// ReadWrite creates a missing file but does not truncate an existing one, so bytes outside the
// written range stay as they were. The damage rows depend on that.
void writeBytes(const QString &path, const QByteArray &bytes, qint64 at = 0)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(at);
    file.write(bytes);
}

} // namespace

// Lets an Obstacle be a column of test data and be fetched with QFETCH. It specialises a Qt
// template, so it has to stand outside the unnamed namespace and before the first use as a column.
Q_DECLARE_METATYPE(Obstacle)

class TestStationHistory : public QObject
{
    Q_OBJECT

private slots:
    void recordsWaitUntilTheFileCanBeWritten_data();
    void recordsWaitUntilTheFileCanBeWritten();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void waitingRecordsAreBounded();
    void aFileRemovedMeanwhileIsNoticed_data();
    void aFileRemovedMeanwhileIsNoticed();
};

void TestStationHistory::recordsWaitUntilTheFileCanBeWritten_data()
{
    QTest::addColumn<QString>("fileName");   // relative to the working directory
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("reason");     // part of the reason shown

    QTest::newRow("its directory is a regular file")
        << "station/history.sqlite"
        << Obstacle([](const QString &dir, const QString &) {
               writeBytes(dir + "/station", "not a directory");
               // The capture is by value because this function runs long after the obstacle was
               // set up, when the string passed as dir may be gone. It leaves a real directory
               // where the regular file stood, so the history file can be created there.
               return [dir] {
                   QFile::remove(dir + "/station");
                   QDir(dir).mkdir("station");
               };
           })
        << "unable to open";
    QTest::newRow("it is a directory")
        << "history.sqlite"
        << Obstacle([](const QString &, const QString &path) {
               QDir().mkdir(path);
               // rmdir removes only an empty directory, so this works as long as nothing has been
               // put inside it.
               return [path] { QDir().rmdir(path); };
           })
        << "not a regular file";
    QTest::newRow("another program holds an exclusive lock")
        << "history.sqlite"
        << Obstacle([](const QString &, const QString &path) {
               // The lock is held until the returned function is called, so both of the first two
               // records meet it.
               return HistoryFixture::lockExclusively(path);
           })
        << "locked";
}

void TestStationHistory::recordsWaitUntilTheFileCanBeWritten()
{
    QFETCH(QString, fileName);
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);

    ScopedWorkingDir dir;
    const QString path = dir.filePath(fileName);
    // The obstacle has to be in place before the StationHistory is made, so that it is there from
    // the first attempt to open the file.
    std::function<void()> remove = obstacle(dir.path(), path);

    // Made before the history, so that a warning given during its construction is counted too.
    WarningCatcher warnings;
    StationHistory history(path);
    QSignalSpy committed(&history, &StationHistory::committed);
    QSignalSpy problems(&history, &StationHistory::problemChanged);
    history.record(sampleRecord(QStringLiteral("first")));
    history.record(sampleRecord(QStringLiteral("second")));

    QVERIFY2(history.problem().contains(reason), qPrintable(history.problem()));
    QVERIFY(history.problem().contains(QStringLiteral("2 records waiting")));
    QCOMPARE(history.waitingCount(), 2);
    QCOMPARE(committed.count(), 0);
    // the reason reaches standard error once, not once per record
    QVERIFY2(warnings.messages().size() == 1, qPrintable(warnings.messages().join("\n")));
    QVERIFY2(warnings.messages().first().contains(reason), qPrintable(warnings.messages().first()));

    remove();
    // Nothing in this test retries by itself once the obstacle is gone: this third record must
    // carry the two waiting ones into the file with it.
    history.record(sampleRecord(QStringLiteral("third")));
    QCOMPARE(history.problem(), QString());
    // An empty text is how the signal tells listeners that the problem is over.
    QCOMPARE(problems.last().at(0).toString(), QString());
    QCOMPARE(history.waitingCount(), 0);
    // The signal comes once for each record, including those that waited: two delayed and one new
    // make three.
    QCOMPARE(committed.count(), 3);

    HistoryFixture probe(path);
    QStringList order;
    for (const AttemptRecord &record : probe.records())
        order << record.statusMessage;
    // Waiting records go in first and in the order they were made, ahead of the record that set
    // off the writing.
    QCOMPARE(order, QStringList({"first", "second", "third"}));
}

void TestStationHistory::damagedFileIsMovedAside_data()
{
    QTest::addColumn<bool>("writtenBefore");  // a real history file, then damaged
    QTest::addColumn<QByteArray>("bytes");    // written over the file
    QTest::addColumn<qint64>("at");

    QTest::newRow("not a database at all") << false << QByteArray("BinPath=/line/fw.bin\n") << qint64(0);
    // The first 100 bytes of an SQLite file are its header. Writing 3000 bytes from offset 100
    // leaves that intact, so the file still looks like a database at its start while the content
    // behind it, up to byte 3099, is destroyed.
    QTest::newRow("its first page overwritten") << true << QByteArray(3000, '\x5a') << qint64(100);
}

void TestStationHistory::damagedFileIsMovedAside()
{
    QFETCH(bool, writtenBefore);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, at);

    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    if (writtenBefore) {
        // The block ends this object's life before the bytes are overwritten, so the damage is not
        // done beneath a history that is still in use.
        StationHistory earlier(path);
        earlier.record(sampleRecord(QStringLiteral("earlier")));
    }
    writeBytes(path, bytes, at);
    const QByteArray damaged = fileBytes(path);

    WarningCatcher warnings;
    StationHistory history(path);
    history.record(sampleRecord(QStringLiteral("after")));
    // Moving the file aside is not a lasting problem: the record is stored in the new file, and
    // the operator hears of it through the single warning, which names the file moved.
    QCOMPARE(history.problem(), QString());

    const QStringList aside = QDir(dir.path()).entryList({"history.sqlite.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression("^history\\.sqlite\\.damaged-\\d{8}-\\d{6}$").match(aside.first()).hasMatch(),
             qPrintable(aside.first()));
    // The damaged file must be kept byte for byte, so that whatever is left in it can still be
    // examined.
    QCOMPARE(fileBytes(dir.filePath(aside.first())), damaged);
    QVERIFY2(warnings.messages().size() == 1, qPrintable(warnings.messages().join("\n")));
    QVERIFY(warnings.messages().first().contains(aside.first()));

    HistoryFixture probe(path);
    // The new file starts empty: the earlier record of the second row stays in the file moved
    // aside and is not carried over.
    QCOMPARE(probe.records().size(), 1);
    QCOMPARE(probe.records().first().statusMessage, QStringLiteral("after"));
}

void TestStationHistory::waitingRecordsAreBounded()
{
    ScopedWorkingDir dir;
    // A directory at the file's path makes every write fail, so each record has to wait.
    QDir().mkdir(dir.filePath(kHistoryFileName));
    WarningCatcher warnings;
    StationHistory history(dir.filePath(kHistoryFileName));
    // Three records more than the limit: the count must stop at the limit, and the problem text
    // must own up to the three oldest ones lost.
    for (int i = 0; i < StationHistory::kMaxWaitingRecords + 3; ++i)
        history.record(sampleRecord(QString::number(i)));
    QCOMPARE(history.waitingCount(), StationHistory::kMaxWaitingRecords);
    QVERIFY2(history.problem().contains(QStringLiteral("3 oldest records dropped")),
             qPrintable(history.problem()));
}

// A clean-up script removes the file (and perhaps its journal) while the tool runs, or puts
// another in its place: the next record goes to the file now at the path, a new one with an
// identity of its own when none is there, and the operator learns of it once.
void TestStationHistory::aFileRemovedMeanwhileIsNoticed_data()
{
    // An empty suffix stands for the history file itself; -wal and -shm are the files SQLite keeps
    // beside a database in write-ahead mode.
    QTest::addColumn<QStringList>("removed");  // suffixes of the files removed
    QTest::addColumn<bool>("replaced");        // another history file put in its place
    QTest::addColumn<QString>("said");

    QTest::newRow("the file removed") << QStringList{""} << false << "was removed";
    QTest::newRow("the file and its journal removed") << QStringList{"", "-wal", "-shm"} << false << "was removed";
    QTest::newRow("another file put in its place") << QStringList{""} << true << "was replaced";
}

void TestStationHistory::aFileRemovedMeanwhileIsNoticed()
{
    QFETCH(QStringList, removed);
    QFETCH(bool, replaced);
    QFETCH(QString, said);

    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    if (replaced)
        StationHistory(other).record(sampleRecord(QStringLiteral("other")));

    WarningCatcher warnings;
    StationHistory history(path);
    QSignalSpy problems(&history, &StationHistory::problemChanged);
    history.record(sampleRecord(QStringLiteral("before")));
    // Read while the first file is still at the path, to be compared with the identity found there
    // at the end.
    const QString firstIdentity = historyFileId(HistoryFixture(path).database());
    // On Unix a removed file lives on for whoever has it open, so without a check of the path
    // later records would go into a file nobody can find.
    for (const QString &suffix : removed)
        QFile::remove(path + suffix);
    // QFile::rename does not overwrite an existing file, so this works only after the loop above
    // has removed the old one.
    if (replaced)
        QVERIFY(QFile::rename(other, path));

    history.record(sampleRecord(QStringLiteral("after")));
    // A second record after the change shows that the notice is not repeated: the problem text
    // still stands, but the signal and the warning have each come once.
    history.record(sampleRecord(QStringLiteral("later")));
    QVERIFY2(history.problem().contains(said), qPrintable(history.problem()));
    QCOMPARE(problems.count(), 1);
    QVERIFY2(warnings.messages().size() == 1, qPrintable(warnings.messages().join("\n")));
    QVERIFY2(warnings.messages().first().contains(said), qPrintable(warnings.messages().first()));

    HistoryFixture probe(path);
    QStringList kept;
    for (const AttemptRecord &record : probe.records())
        kept << record.statusMessage;
    // The record "before" went with the removed file and is not written again. A file put in its
    // place keeps its own record, and the new ones follow it.
    QCOMPARE(kept, replaced ? QStringList({"other", "after", "later"}) : QStringList({"after", "later"}));
    const QString identity = historyFileId(probe.database());
    QVERIFY(!identity.isEmpty());
    // The central table tells records apart by station, file identity and record number, so a new
    // file under the old identity could have its records taken for those of the lost one.
    QVERIFY(identity != firstIdentity);
}

QTEST_GUILESS_MAIN(TestStationHistory)
#include "test_station_history.moc"
