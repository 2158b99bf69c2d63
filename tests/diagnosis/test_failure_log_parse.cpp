/*
 * Hand-written log texts go straight into the parser and the explainer here, so no device or
 * attempt is needed. The tests cover three stages: refusing content that is not a log, turning log
 * lines into entries and a closing message, and settling the failed step when lines, message and
 * record disagree. For that last question a record wins over the lines, and the lines win over the
 * message; a disagreement yields a note.
 */
#include "diagnosis/explanation.h"
#include "diagnosis/explanation_output.h"
#include "diagnosis/failure_log.h"

#include <QtTest>

// What is not a failure log gets one clear line; the log's own line kinds are read back; the
// step an attempt failed in is the record's, or where the log's lines end, whatever the words
// of its closing message.

class TestFailureLogParse : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatIsNotALog_data();
    void refusesWhatIsNotALog();
    void readsEveryKindOfLine();
    void deviceTextCannotSteerATerminal();
    void failedStepIsTheRecordsOrTheLines_data();
    void failedStepIsTheRecordsOrTheLines();
};

// The expected errors are compared whole, so the line number, the quoted line and the punctuation
// are all part of what is fixed here.
void TestFailureLogParse::refusesWhatIsNotALog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty file") << QByteArray() << "the file is empty";
    // The length is given because the content has zero bytes, at which a plain C string would end.
    QTest::newRow("an image") << QByteArray("\x69\x10\xe0\0\0\0ABC", 9)
                              << "the file holds binary data, not the text of a failure log";
    QTest::newRow("a settings file") << QByteArray("[NQ_CONFIG]\nHomeVID=0x7a3c\n")
                                     << "line 1 is not a line of a failure log: \"[NQ_CONFIG]\"";
    QTest::newRow("upper-case hex") << QByteArray("OUT:  1e 4e 51 4d\nIN:  7A\nupgrade fail 2")
                                    << "line 2 is not a line of a failure log: \"IN:  7A\"";
    // Half a byte at the end of a line is tolerated only where the log breaks off. Here more lines
    // follow, so the text cannot be a cut log.
    QTest::newRow("a cut line in the middle") << QByteArray("OUT:  1e 4e 5\nIN:  78\nupgrade fail 2")
                                              << "line 1 is not a line of a failure log: \"OUT:  1e 4e 5\"";
    QTest::newRow("one line of other text") << QByteArray("hello")
        << "the file holds no log line and does not end with a failure message";
}

void TestFailureLogParse::refusesWhatIsNotALog()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const Explanation explanation = explainFailureLog(content);
    QVERIFY(!explanation.ok);
    QCOMPARE(explanation.error, error);
}

void TestFailureLogParse::readsEveryKindOfLine()
{
    const FailureLogParse parse = parseFailureLog(
        "OUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\nIN:  [log full: 123456 received bytes not logged]\n"
        "upgrade fail 4");
    QVERIFY(parse.ok);
    // Five lines give four entries: the closing message is kept apart from them.
    QCOMPARE(parse.log.entries.size(), 4);
    QCOMPARE(parse.log.entries.at(1).bytes, QByteArray("\x78"));
    QCOMPARE(parse.log.entries.at(2).bytes, QByteArray::fromHex("d2434850"));
    QCOMPARE(parse.log.entries.at(3).kind, LogEntry::Kind::Omitted);
    // The count comes from the text of the line, which stands for bytes that were left out of the
    // log.
    QCOMPARE(parse.log.entries.at(3).omittedBytes, 123456);
    // Line numbers start at 1 while entries start at 0.
    QCOMPARE(parse.log.entries.at(3).lineNumber, 4);
    QCOMPARE(parse.log.message, QStringLiteral("upgrade fail 4"));
    QVERIFY(!parse.log.truncated);

    // the whole log of a port search that found nothing is its message
    const FailureLogParse portSearch = parseFailureLog("serial not found ");
    QVERIFY(portSearch.ok);
    QVERIFY(portSearch.log.entries.isEmpty());
    // The trailing space belongs to the message and must survive parsing.
    QCOMPARE(portSearch.log.message, QStringLiteral("serial not found "));
}

// a model name made of an escape sequence is shown, not obeyed
void TestFailureLogParse::deviceTextCannotSteerATerminal()
{
    // The reply has 13 bytes: the four of the query, then 1b 5b 32 4a 07 as the model, three zeros
    // of padding and 78. The closing message carries an escape sequence too, so both sources of
    // foreign text are covered.
    const Explanation explanation = explainFailureLog(
        "OUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\nIN:  d2 43 48 50 1b 5b 32 4a 07 00 00 00 78\n"
        "upgrade fail 4\x1b]0;x\x07");
    QVERIFY(explanation.ok);
    QCOMPARE(explanation.failedStep, 4);
    const QString text = explanationText(explanation);
    // ESC and BEL each become U+FFFD while the printable "[2J" between them stays; the padding is
    // not shown.
    QVERIFY(text.contains(QStringLiteral("reports model \"\uFFFD[2J\uFFFD\"")));
    // Checks the whole explanation and not just the model: apart from line ends, no character
    // below 0x20 may come through.
    for (const QChar c : text)
        QVERIFY2(c == QLatin1Char('\n') || c.unicode() >= 0x20, qPrintable(text));
}

void TestFailureLogParse::failedStepIsTheRecordsOrTheLines_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("recordStep"); // -1: no record
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<QString>("note");   // empty: the explanation agrees with the tool

    QTest::newRow("the tool's message") << "upgrade fail 4" << -1 << 4 << QString();
    QTest::newRow("the message in other words") << QString::fromUtf8("升级失败 4") << -1 << 4 << QString();
    // The lines decide: the step stays 4 although the message says 5, and the difference becomes a
    // note.
    QTest::newRow("a message naming another step")
        << "upgrade fail 5" << -1 << 4 << "the message names step 5, but the replay ends in step 4";
    QTest::newRow("the record's step") << QString::fromUtf8("升级失败") << 4 << 4 << QString();
    // Here the record decides, giving step 6, yet the replay still ends in step 4, so the
    // explanation must not claim agreement.
    QTest::newRow("a record naming another step")
        << "upgrade fail 4" << 6 << 6 << "the record names step 6, but the replay ends in step 4";
}

void TestFailureLogParse::failedStepIsTheRecordsOrTheLines()
{
    QFETCH(QString, message);
    QFETCH(int, recordStep);
    QFETCH(int, failedStep);
    QFETCH(QString, note);
    // the chip model asked for and answered with another model: the tool waits in step 4
    const QByteArray log = "OUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\nIN:  d2 43 48 50 4c 44 2d 42 37 00 00 00 78\n"
                           + message.toUtf8();
    // Without a record failedStep is left as constructed, so -1 never reaches the explainer as a
    // step number.
    KnownAttempt known;
    if (recordStep >= 0)
        known.failedStep = recordStep;
    const Explanation explanation = explainFailureLog(log, known);
    QVERIFY2(explanation.ok, qPrintable(explanation.error));
    QCOMPARE(explanation.failedStep, failedStep);
    // An empty note column thus demands agreement, and a filled one demands that it is denied.
    QCOMPARE(explanation.agreesWithTool, note.isEmpty());
    if (!note.isEmpty())
        QVERIFY2(explanation.notes.contains(note), qPrintable(explanation.notes.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestFailureLogParse)
#include "test_failure_log_parse.moc"
