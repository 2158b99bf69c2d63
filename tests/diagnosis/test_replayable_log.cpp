/*
 * Logs are turned back into what the device sent after each line of the tool, and logs that cannot
 * be replayed are refused with a reason. A received line shows the whole receive buffer and not
 * just the new bytes, so loggedConversation has to take away what an earlier line already showed.
 * Whether the buffer was emptied in between depends on what was sent: a repeated handshake leaves
 * it alone, another command clears it. readReplayableLog builds on the same log format and also
 * works out how the attempt ended.
 */
#include "diagnosis/logged_conversation.h"
#include "diagnosis/replayable_log.h"
#include "upgrade/receive_limits.h"

#include <QtTest>

// A failure log read as the device saw it: its bytes after each thing the tool sent, out of
// the cumulative receive-buffer lines; and which logs can be replayed at all.

namespace {

// Gives lower-case hex with single spaces, the form the parser accepts; the prefix must bring its
// own two spaces.
QByteArray hexLine(const char *prefix, const QByteArray &bytes)
{
    return QByteArray(prefix) + bytes.toHex(' ') + '\n';
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

class TestReplayableLog : public QObject
{
    Q_OBJECT

private slots:
    void devicesBytesBetweenSends_data();
    void devicesBytesBetweenSends();
    void fullLogCountsOnItsTurn();
    void refusesWhatCannotBeReplayed_data();
    void refusesWhatCannotBeReplayed();
    void endOfAReplayableLog_data();
    void endOfAReplayableLog();
};

void TestReplayableLog::devicesBytesBetweenSends_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<QByteArray>>("sent");   // the sent lines, in order
    QTest::addColumn<QList<QByteArray>>("pieces"); // the device's bytes after each, pieces joined by '|'

    const QByteArray hs = "OUT:  1e 4e 51 4d\n";
    // The second received line repeats the first three bytes, so the second piece is only the 10
    // new ones: 13 - 3 = 10. Both pieces belong to one turn because nothing was sent between them.
    QTest::newRow("a reply examined in two pieces is one reply, the buffer grows")
        << hs + "IN:  78\nOUT:  d2 43 48 50\nIN:  d2 43 48\nIN:  d2 43 48 50 4c 44 2d 41 31 00 00 00 78\nupgrade fail 5"
        << QList<QByteArray>{hex("1e4e514d"), hex("d2434850")}
        << QList<QByteArray>{hex("78"), hex("d24348") + '|' + hex("504c442d413100000078")};
    // The buffer still holds 01 02 after the second handshake, so of 01 02 03 only 03 is new.
    QTest::newRow("a repeated handshake takes nothing from the buffer")
        << hs + "IN:  01 02\n" + hs + "IN:  01 02 03\n ShakeHand out tSTEP_Idelime"
        << QList<QByteArray>{hex("1e4e514d"), hex("1e4e514d")}
        << QList<QByteArray>{hex("0102"), hex("03")};
    // Both lines read 78, but the command between them emptied the buffer, so the second is a new
    // reply and not the old one shown again.
    QTest::newRow("the same reply again after a command that emptied the buffer")
        << hs + "IN:  78\nOUT:  2d 29 00 10 0e 15 00 60 00 bc\nIN:  78\nupgrade fail 6"
        << QList<QByteArray>{hex("1e4e514d"), hex("2d2900100e15006000bc")}
        << QList<QByteArray>{hex("78"), hex("78")};
    // Bytes that came before anything was sent get a turn with an empty sent part. The 55 is still
    // in the buffer after the handshake, which leaves 78 for the next turn.
    QTest::newRow("bytes before the first handshake stand on their own turn")
        << "IN:  55\n" + hs + "IN:  55 78\nupgrade fail 4"
        << QList<QByteArray>{QByteArray(), hex("1e4e514d")}
        << QList<QByteArray>{hex("55"), hex("78")};
    // The first line shows 100 bytes more than are kept. The next one holds the kept part plus
    // "yz" and is therefore 98 bytes shorter, although two bytes are new: comparing with the full
    // earlier line would miss them.
    const QByteArray flood(kKeptReceiveBytes + 100, 'x');
    QTest::newRow("a waiting step keeps only the start of a flood")
        << hs + hexLine("IN:  ", flood) + hs + hexLine("IN:  ", flood.left(kKeptReceiveBytes) + "yz")
               + " ShakeHand out tSTEP_Idelime"
        << QList<QByteArray>{hex("1e4e514d"), hex("1e4e514d")}
        << QList<QByteArray>{flood, QByteArray("yz")};
}

void TestReplayableLog::devicesBytesBetweenSends()
{
    QFETCH(QByteArray, log);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QList<QByteArray>, pieces);
    const FailureLogParse parse = parseFailureLog(log);
    QVERIFY2(parse.ok, qPrintable(parse.error));
    const QList<LoggedTurn> turns = loggedConversation(parse.log);
    // Checked first, since the loop indexes the expected lists by turn.
    QCOMPARE(turns.size(), sent.size());
    for (int i = 0; i < turns.size(); ++i) {
        QCOMPARE(turns.at(i).sent, sent.at(i));
        // Joining with a separator checks where the pieces divide as well as their bytes.
        QCOMPARE(turns.at(i).pieces.join('|'), pieces.at(i));
    }
}

void TestReplayableLog::fullLogCountsOnItsTurn()
{
    const FailureLogParse parse = parseFailureLog("OUT:  1e 4e 51 4d\nIN:  01\nIN:  [log full: 5000 received bytes "
                                                  "not logged]\nOUT:  1e 4e 51 4d\n ShakeHand out tSTEP_Idelime");
    QVERIFY2(parse.ok, qPrintable(parse.error));
    const QList<LoggedTurn> turns = loggedConversation(parse.log);
    QCOMPARE(turns.size(), 2);
    // The omitted bytes are counted on the turn they arrived in. They add no piece, and the count
    // does not carry over to the next handshake.
    QCOMPARE(turns.at(0).omittedBytes, 5000);
    QCOMPARE(turns.at(0).pieces, QList<QByteArray>{hex("01")});
    QCOMPARE(turns.at(1).omittedBytes, 0);
    QVERIFY(turns.at(1).pieces.isEmpty());
}

void TestReplayableLog::refusesWhatCannotBeReplayed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << "not a failure log: the file is empty";
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length keeps the three zero bytes.
    QTest::newRow("binary garbage") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10)
                                    << "not a failure log: the file holds binary data, not the text of a failure log";
    QTest::newRow("cut in the middle of a line") << QByteArray("OUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43")
                                                 << "the log is cut short: it ends without its failure message";
    // The missing message is reported before the missing answers; the next row adds a message and
    // gets the other error.
    QTest::newRow("out lines only") << QByteArray("OUT:  1e 4e 51 4d\nOUT:  d2 43 48 50\n")
                                    << "the log is cut short: it ends without its failure message";
    QTest::newRow("out lines only, with a message")
        << QByteArray("OUT:  1e 4e 51 4d\nOUT:  d2 43 48 50\nupgrade fail 4")
        << "not a failure log: line 2 sends d2 43 48 50 before the device answered anything (the log holds "
           "lines of the tool only)";
    // The lines are well formed and a closing text is there, but no end step can be drawn from it.
    QTest::newRow("an attempt ended by a signal") << QByteArray("OUT:  1e 4e 51 4d\nIN:  78\ninterrupted by a signal")
                                                  << "the log ends with \"interrupted by a signal\", which names no "
                                                     "step an attempt fails at";
}

void TestReplayableLog::refusesWhatCannotBeReplayed()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const ReplayableLog log = readReplayableLog(content);
    QVERIFY(!log.ok);
    QCOMPARE(log.error, error);
}

void TestReplayableLog::endOfAReplayableLog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("end");
    QTest::newRow("port search") << QByteArray("serial not found ") << "failed at step 0 (port search)";
    // Unanswered handshakes are accepted, unlike the unanswered command refused above: an attempt
    // that fails at step 1 looks just like this.
    QTest::newRow("handshakes only") << QByteArray("OUT:  1e 4e 51 4d\nOUT:  1e 4e 51 4d\n ShakeHand out tSTEP_Idelime")
                                     << "failed at step 1 (handshake)";
    // The reset is acknowledged, so the end lies past the last command, at step 13, and is not
    // worded as a failed step.
    QTest::newRow("not restarted") << QByteArray("OUT:  1e 4e 51 4d\nIN:  78\nOUT:  5a 52 53 54\nIN:  78\nflashed, did not restart")
                                   << "did not restart (step 13, done)";
}

void TestReplayableLog::endOfAReplayableLog()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, end);
    const ReplayableLog log = readReplayableLog(content);
    QVERIFY2(log.ok, qPrintable(log.error));
    QCOMPARE(attemptEndText(log.end), end);
}

// Nothing here needs a window, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TestReplayableLog)
#include "test_replayable_log.moc"
