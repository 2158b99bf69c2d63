// firmware-line-history replay: logs changed by hand are told apart with their first
// difference, a replay with another image says where it left the log, and what is no whole
// failure log is refused with one line before anything starts.

#include "replay_process.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A log that cannot be opened comes back as an empty array, the same as an empty file, so a caller
// has to notice that itself.
QByteArray fieldLog(const char *name)
{
    QFile file(QStringLiteral(FIELD_LOGS_DIR "/%1.log").arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// the log with its `nth` (from 1) line equal to `from` made `to`
QByteArray changed(const QByteArray &log, const QByteArray &from, const QByteArray &to, int nth = 1)
{
    QList<QByteArray> lines = log.split('\n');
    for (QByteArray &line : lines) {
        // The count goes down only on lines that match, as && stops at the first false. With nth 2
        // the first match leaves 1 and the second reaches 0 and is replaced. With fewer matches
        // than nth the log comes back unchanged.
        if (line == from && --nth == 0) {
            line = to;
            break;
        }
    }
    // Splitting and joining on the same character keeps the last line as it was, with or without a
    // newline after it.
    return lines.join('\n');
}

// Returns a null string when the file cannot be opened or written in full. The file is closed on
// return, so the replay finds its whole content; it goes away with `dir`, which must outlive the
// run.
QString written(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

} // namespace

class TestReplayCommand : public QObject
{
    Q_OBJECT

private slots:
    void logChangedByHand_data();
    void logChangedByHand();
    void anotherImageLeavesTheLog();
    void refusesWhatIsNoWholeLog_data();
    void refusesWhatIsNoWholeLog();
};

void TestReplayCommand::logChangedByHand_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("difference");

    const QByteArray rejected = fieldLog("block-rejected");
    // Without this check a missing field log would give rows built on empty content, which fail
    // for a misleading reason.
    QVERIFY(!rejected.isEmpty());
    // Only the ninth byte of the answer differs, 31 made 32.
    QTest::newRow("one byte of the chip model's answer")
        << changed(rejected, "IN:  d2 43 48 50 4c 44 2d 41 31 00 00 00 78", "IN:  d2 43 48 50 4c 44 2d 41 32 00 00 00 78")
        << "failed at step 4 (chip model)"
        << "the log goes on with set params (line 10); today's tool sent nothing more after CHP";
    QTest::newRow("block 0 answered 0x03 instead of 0xA5")
        << changed(rejected, "IN:  a5", "IN:  03") << "failed at step 8 (data block), block 0"
        << "the log goes on with block 1 (line 18); today's tool sent nothing more after block 0";
    // The second 78 is the answer to set params; the first belongs to an earlier exchange and has
    // to stay, or the replay would part from the log sooner.
    QTest::newRow("the set-up answered 0x03 instead of 0x78")
        << changed(rejected, "IN:  78", "IN:  03", 2) << "failed at step 5 (set-up)"
        << "the log goes on with <PWO (line 12); today's tool sent nothing more after set params";
}

void TestReplayCommand::logChangedByHand()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, today);
    QFETCH(QString, difference);
    QTemporaryDir dir;
    const QString path = written(dir, QStringLiteral("changed.log"), log);
    QVERIFY(!path.isEmpty());
    const ReplayRunResult result = replay({path, QStringLiteral("--fast")});
    QCOMPARE(result.status, 1);
    // The log's own verdict is the same in every row, because a row changes one reply and leaves
    // the final message alone.
    QVERIFY2(result.out.contains(QStringLiteral("The log: failed at step 8 (data block), block 2: \"upgrade fail 8\"\n")),
             qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("Today:   ") + today + QStringLiteral(": ")), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("First difference: ") + difference), qPrintable(result.out));
}

// an image of three blocks where the log sent six: sent filled to its whole region, as the log
// shows All Erase, it leaves the log after block 5; the unit says so and answers as a healthy
// unit of the logged model, which does not restart either
void TestReplayCommand::anotherImageLeavesTheLog()
{
    QTemporaryDir dir;
    QByteArray image(2500, 'i');
    // The length 8 is given because the text holds zero bytes, at which a plain C string would
    // end. Each replacement is as long as what it replaces, so later offsets do not move.
    image.replace(16, 8, QByteArray("LD-A1\0\0\0", 8));
    // The size field, low byte first: 2500 is 0x09c4, hence c4 09 00 00.
    image.replace(28, 4, QByteArray("\xc4\x09\0\0", 4));
    const QString imagePath = written(dir, QStringLiteral("small.bin"), image);
    const ReplayRunResult result = replay({QStringLiteral(FIELD_LOGS_DIR "/no-restart.log"), QStringLiteral("--image"),
                                           imagePath, QStringLiteral("--fast")});
    QCOMPARE(result.status, 0);
    QVERIFY2(result.out.contains(QStringLiteral("Image: ") + imagePath), qPrintable(result.out));
    // Blocks count from 0, so the log's six are 0 to 5 and block 6 is the first one it does not
    // have.
    QVERIFY2(result.out.contains(QStringLiteral(
                 "First difference: replay diverged at step 8: sent block 6, the log has end frame\n")),
             qPrintable(result.out));
}

void TestReplayCommand::refusesWhatIsNoWholeLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize"); // > 0: a sparse file of this size instead
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << qint64(0) << "not a failure log: the file is empty";
    // 16 is the full length with the three zero bytes; without it the content would stop after the
    // eighth byte.
    QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << qint64(0)
                                    << "not a failure log: the file holds binary data";
    QTest::newRow("100 MB") << QByteArray() << qint64(100) * 1000 * 1000
                            << "not a failure log (100000000 bytes, more than 67108864";
    QTest::newRow("cut in the middle of a line") << fieldLog("wrong-chip-model").left(60) << qint64(0)
                                                 << "the log is cut short: it ends without its failure message";
    QByteArray outOnly;
    // The closing failure message does not start with "OUT:  " either, so it drops out with the
    // replies and the error is the one for a cut log.
    for (const QByteArray &line : fieldLog("block-rejected").split('\n')) {
        if (line.startsWith("OUT:  "))
            outOnly += line + '\n';
    }
    QTest::newRow("out lines only") << outOnly << qint64(0)
                                    << "the log is cut short: it ends without its failure message";
}

void TestReplayCommand::refusesWhatIsNoWholeLog()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = written(dir, QStringLiteral("bad.log"), content);
    QVERIFY(!path.isEmpty());
    if (sparseSize > 0) {
        QFile file(path);
        // The file was written empty; resizing it gives 100000000 bytes without writing them,
        // enough to pass the limit of 67108864.
        QVERIFY(file.resize(sparseSize));
    }
    const ReplayRunResult result = replay({path});
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    // Only the start is compared, so a row may leave out the end of its message, as the 100 MB row
    // does.
    QVERIFY2(result.err.startsWith(QStringLiteral("firmware-line-history: %1: ").arg(path) + error), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(TestReplayCommand)
#include "test_replay_command.moc"
