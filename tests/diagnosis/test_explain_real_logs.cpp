/*
 * Upgrade attempts run here against an emulated device that is set to fail in a chosen way, and
 * the log each one leaves is handed to the explainer. failureLogOf is the common path: it plugs
 * the device, starts the attempt, waits for one failure and returns the bytes of the single file
 * under Log. The tests then compare the explanation, as text and as JSON, with what that failure
 * must yield. Log is looked up under the current directory, so a test must hold a ScopedWorkingDir
 * before it calls failureLogOf. The truncation rows share one log kept in the test object and cut
 * it at different places.
 */
#include "diagnosis/explanation.h"
#include "diagnosis/explanation_output.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/attempt_driver.h"
#include "upgrade/upgrade_attempt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Failure logs written by the tool against emulated devices, one per kind of failure the
// devices can produce, explained: the replay agrees with the tool at every line, names the
// step that failed and tells what happened before it.

Q_DECLARE_METATYPE(emu::BootLoaderFaults)

namespace {

using Kind = emu::BootMessage::Kind;

// The block number matters to the data-frame row, which passes 1 to let block 0 through first; the
// other rows leave it at 0.
emu::BootLoaderFaults silentFrom(Kind kind, int block = 0)
{
    emu::BootLoaderFaults faults;
    faults.silentFrom = emu::FaultPoint{kind, block};
    return faults;
}

// With the defaults an attempt has nothing to fail on: the device model equals the model the image
// is built for and no fault is set. A row therefore changes only what its failure needs.
struct Attempt {
    // A boot image takes a longer path: its rows also expect the boot version and key state
    // queries (steps 2 and 3) and the image-info query (step 11).
    bool bootImage = false;
    // 3000 bytes go out as three blocks. The frames are 1034, 1034 and 962 bytes, which fits 1024
    // data bytes per block plus 10 around them: 3000 - 2 * 1024 = 952, and 952 + 10 = 962. Rows
    // quote these sizes, so changing the default changes their expected sentences.
    int imageSize = 3000;
    // Only the device's side: the image is built for kDefaultChipModel whatever stands here, so
    // another value makes the chip-model check fail.
    QByteArray deviceModel = emu::kDefaultChipModel;
    emu::BootLoaderFaults faults;
    bool ignoreSwitch = false; // the device never shows its boot-mode port
    bool driveTicks = false;   // run the port search or the handshake out by invoking TimeUp
};

// runs one attempt against an emulated device; the content of its failure log, and the step
// label the window showed at the verdict in `stepLabel` when given
QByteArray failureLogOf(EmulatedLine &usb, const Attempt &attempt, QString *stepLabel = nullptr)
{
    // The options must be complete before plug, which takes them as the device's whole behaviour
    // for this attempt.
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults = attempt.faults;
    options.bootLoader.chipModel = attempt.deviceModel;
    options.firmware.ignoreSwitchReport = attempt.ignoreSwitch;
    // Every way out before the log is read returns an empty array, which the callers report as an
    // attempt that left no log.
    if (!usb.plug(options))
        return {};

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeImage(QStringLiteral("image.bin"),
                               makeImage(attempt.imageSize, attempt.bootImage, emu::kDefaultChipModel)));
    // Calling TimeUp directly spares the test the real waiting time, which for the port search
    // alone would be about 50 s.
    if (attempt.driveTicks) {
        // The handshake run must have its port first, otherwise the ticks would be spent on the
        // port search and the attempt would fail at step 0 instead of 1. With ignoreSwitch the
        // port never comes, so there is nothing to wait for.
        if (!attempt.ignoreSwitch && !QTest::qWaitFor([&] { return op.status() == QLatin1String("find serial"); }, 10000))
            return {};
        // 1100 is a ceiling above the 1001 handshakes the handshake row expects; the loop normally
        // ends earlier, at the first failure. TimeUp is found by name at run time, so renaming it
        // still compiles but the ticks then do nothing.
        for (int tick = 0; tick < 1100 && op.failures() == 0; ++tick)
            QMetaObject::invokeMethod(boot.findChild<UpgradeAttempt *>(), "TimeUp");
    }
    // The event loop has to run here for the device and the tool to talk. The limit is far above
    // the longest single wait the rows name, 6000 ms.
    if (!QTest::qWaitFor([&] { return op.failures() == 1; }, 60000))
        return {};
    // Read while the window still exists: boot and op are gone once this function returns.
    if (stepLabel)
        *stepLabel = op.stepLabel();
    QDir logs(QDir::currentPath() + QStringLiteral("/Log"));
    const QStringList names = logs.entryList(QDir::Files);
    // Exactly one file is required, so a log left from another attempt in the same directory makes
    // the result empty rather than ambiguous.
    if (names.size() != 1)
        return {};
    QFile file(logs.filePath(names.first()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest keeps the values of a data column as meta types, so Attempt needs this before addColumn
// and QFETCH use it. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Attempt)

class TestExplainRealLogs : public QObject
{
    Q_OBJECT

private slots:
    void explainsEachFailure_data();
    void explainsEachFailure();
    void jsonStepLabelIsTheWindows_data();
    void jsonStepLabelIsTheWindows();
    void truncatedLogIsExplainedUpToItsEnd_data();
    void truncatedLogIsExplainedUpToItsEnd();

private:
    // Qt Test runs the rows of a test function on one object, so the log made for the first row is
    // still here for the next ones.
    QByteArray stopSilentLog; // a whole log of an attempt that stopped at the stop command
};

// The rows follow the steps of an attempt from 0 to 12, then add mismatches, rejections, a flood
// and an unplugged device. Most expected texts are fragments, which leaves out parts that vary
// between runs, such as how many handshakes went out before the first answer.
void TestExplainRealLogs::explainsEachFailure_data()
{
    QTest::addColumn<Attempt>("attempt");
    QTest::addColumn<QString>("historyModel"); // the image's model as the history holds it
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<QStringList>("told");     // sentences of the steps, in this order
    QTest::addColumn<QString>("cause");        // part of the sentence that says why
    QTest::addColumn<QString>("note");         // part of a note; empty: no note

    const QString none;
    const auto attempt = [](emu::BootLoaderFaults faults, bool boot = false) {
        Attempt a;
        a.faults = faults;
        a.bootImage = boot;
        return a;
    };

    // Both flags are needed: the first keeps the port away, the second runs the search out
    // quickly. The explanation still speaks of 50.1 s, which is 501 looks at 100 ms, because it
    // tells the tool's intervals and not the time the test took.
    Attempt noPort;
    noPort.ignoreSwitch = true;
    noPort.driveTicks = true;
    QTest::newRow("port never appears") << noPort << none << 0 << QStringList{}
        << "boot-mode serial port never appeared; the tool looked for it every 100 ms for 50.1 s" << none;

    Attempt deaf = attempt(silentFrom(Kind::Handshake));
    deaf.driveTicks = true;
    QTest::newRow("handshake never answered") << deaf << none << 1
        << QStringList{"1001 handshakes sent, 10 ms apart; the device never answered."}
        << "the device never answered the handshake; 1001 handshakes went out 10 ms apart." << none;

    // The handshake is answered here and the silence starts one step later, so the first sentence
    // must already show [78] as an answer.
    QTest::newRow("silent at the boot version") << attempt(silentFrom(Kind::BootVersion), true) << none << 2
        << QStringList{"sent before the first answer; the device answered [78].",
                       "Boot version query sent [f0 56 45 52]; no answer came."}
        << "the boot version query was never answered: the tool waited 1000 ms for 0x78 acknowledging "
           "the boot version query" << none;
    QTest::newRow("silent at the key state") << attempt(silentFrom(Kind::KeyState), true) << none << 3
        << QStringList{"Boot version query sent [f0 56 45 52]; acknowledged [78].",
                       "Key state query sent [f0 4b 45 59]; no answer came."}
        << "the key state query was never answered" << none;
    QTest::newRow("silent at the chip model") << attempt(silentFrom(Kind::ChipModel)) << none << 4
        << QStringList{"Chip model query sent [d2 43 48 50]; no answer came."}
        << "waited 1000 ms for the 13-byte chip-model reply" << none;
    QTest::newRow("silent at set-up") << attempt(silentFrom(Kind::SetParams)) << none << 5
        << QStringList{"Chip model query sent [d2 43 48 50]; the device reports model \"LD-A1\", the image's model.",
                       "Set-up command sent [2d 29 00 10 0e 15 00 60 00 bc]; no answer came."}
        << "the set-up command was never answered" << none;
    QTest::newRow("silent at the clock switch") << attempt(silentFrom(Kind::SwitchClock)) << none << 6
        << QStringList{"Clock switch sent [3c 50 57 4f]; no answer came."} << "the clock switch was never answered" << none;
    QTest::newRow("silent at start boot") << attempt(silentFrom(Kind::StartBoot)) << none << 7
        << QStringList{"Start-boot command sent [4b 53 54 41]; no answer came."}
        << "waited 6000 ms for 0x78 acknowledging the start-boot command" << none;
    // Blocks count from 0, so silence from block 1 leaves exactly one acknowledged block to tell
    // of.
    QTest::newRow("silent at block 1") << attempt(silentFrom(Kind::DataFrame, 1)) << none << 8
        << QStringList{"Block 0 written and acknowledged (0xA5).", "Block 1 sent (1034 bytes); no answer came."}
        << "block 1 was never answered: the tool waited 1000 ms for 0xA5 acknowledging block 1" << none;
    // An ordinary image ends with base address 0x00000000; the boot image in the image-info row
    // below expects 0x00008000.
    QTest::newRow("silent at the end frame") << attempt(silentFrom(Kind::EndFrame)) << none << 9
        << QStringList{"Blocks 0–2 written and acknowledged (0xA5).",
                       "End frame sent (the image's first 16 bytes, base address 0x00000000); no answer came."}
        << "the end frame was never answered" << none;
    // Two different acknowledgements meet here: the end frame is answered with a5, while the stop
    // command waits for 78.
    QTest::newRow("silent at stop") << attempt(silentFrom(Kind::StopBoot)) << none << 10
        << QStringList{"acknowledged [a5].", "Stop command sent [96 53 54 50]; no answer came."}
        << "the stop command was never answered" << none;
    QTest::newRow("silent at the image info") << attempt(silentFrom(Kind::ImageInfo), true) << none << 11
        << QStringList{"base address 0x00008000); acknowledged [a5].", "Stop command sent [96 53 54 50]; acknowledged [78].",
                       "Image-info query sent [f0 49 4e 46]; no answer came."}
        << "the image-info query was never answered" << none;
    QTest::newRow("silent at reset") << attempt(silentFrom(Kind::Reset)) << none << 12
        << QStringList{"Reset command sent [5a 52 53 54]; no answer came."} << "the reset command was never answered" << none;

    // The log holds the device's model but not the image's, so without the history the explanation
    // may only say that the two differ. The next row runs the same attempt with the history's
    // model and expects both names.
    Attempt otherModel;
    otherModel.deviceModel = QByteArrayLiteral("LD-B7");
    QTest::newRow("another chip model") << otherModel << none << 4
        << QStringList{"Chip model query sent [d2 43 48 50]; the device reports model \"LD-B7\", which is not the "
                       "image's model (the log does not hold the image's model)."}
        << "the device reports chip model \"LD-B7\", not the image's; the tool stops at the chip-model check." << none;
    QTest::newRow("another chip model, the image's from the history") << otherModel << "LD-A1" << 4
        << QStringList{"the device reports model \"LD-B7\", but the image is for \"LD-A1\"."}
        << "the device reports chip model \"LD-B7\", the image is for \"LD-A1\"" << none;

    // Block 2 is the last block of the 3000-byte image, hence the short frame of 962 bytes. The
    // rejection does not end the step at once: the tool still waits out its 1000 ms.
    emu::BootLoaderFaults refused;
    refused.errorForBlock = 2;
    QTest::newRow("block 2 rejected, ordinary image") << attempt(refused) << none << 8
        << QStringList{"Blocks 0–1 written and acknowledged (0xA5).", "Block 2 sent (962 bytes); the device rejected it with 0x03."}
        << "the device rejected block 2 with 0x03; the tool sends no block twice and waited 1000 ms" << none;
    QTest::newRow("block 2 rejected, boot image") << attempt(refused, true) << none << 8
        << QStringList{"Boot version query sent", "Block 2 sent (962 bytes); the device rejected it with 0x03."}
        << "the device rejected block 2 with 0x03" << none;

    // The reported length is right and only the CRC is wrong. The expected sentence stops at the
    // word CRC, so the value itself is not pinned down.
    emu::BootLoaderFaults wrongCrc;
    wrongCrc.wrongImageInfoCrc = true;
    QTest::newRow("image info with a wrong CRC") << attempt(wrongCrc, true) << none << 11
        << QStringList{"Image-info query sent [f0 49 4e 46]; the device reports length 3000 and CRC"}
        << "the length and CRC the device reported do not match the image" << none;

    Attempt flood = attempt({});
    // the start-boot step waits long enough for the garbage to fill the log
    flood.faults.flood = emu::GarbageFlood{{Kind::StartBoot}, 16 * 1024 * 1024, 64 * 1024, 2, false, false};
    // The one row that expects a note. For the others the empty column means that the explanation
    // must carry no note at all.
    QTest::newRow("flood in place of the start-boot acknowledgement") << flood << none << 7
        << QStringList{"Start-boot command sent [4b 53 54 41]; the device sent"}
        << "the device sent bytes that held no 0x78 acknowledging the start-boot command; the tool waited 6000 ms"
        << "the log was full:";

    Attempt unplug = attempt({});
    // 5000 bytes make five blocks, so block 2 is a full frame of 1034 bytes here and not the short
    // last one of the default image.
    unplug.imageSize = 5000;
    unplug.faults.unplugAfterBlock = 1;
    QTest::newRow("unplugged after block 1") << unplug << none << 8
        << QStringList{"Blocks 0–1 written and acknowledged (0xA5).", "Block 2 sent (1034 bytes); no answer came."}
        << "block 2 was never answered: the tool waited 1000 ms for 0xA5 acknowledging block 2 (the device "
           "went silent or was unplugged)" << none;
}

void TestExplainRealLogs::explainsEachFailure()
{
    QFETCH(Attempt, attempt);
    QFETCH(QString, historyModel);
    QFETCH(int, failedStep);
    QFETCH(QStringList, told);
    QFETCH(QString, cause);
    QFETCH(QString, note);

#ifdef __SANITIZE_ADDRESS__
    // the instrumented build logs too slowly for a flood to fill the log within the step
    if (QByteArray(QTest::currentDataTag()).startsWith("flood"))
        QSKIP("needs an uninstrumented build: the flood must fill the log within one step");
#endif
    // Declared before the device so that it is destroyed after it; the attempt writes its log into
    // this directory.
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const QByteArray log = failureLogOf(usb, attempt);
    QVERIFY2(!log.isEmpty(), "the attempt left no failure log");

    // An empty model stands for an attempt whose history is not known.
    KnownAttempt known;
    known.chipModel = historyModel;
    const Explanation explanation = explainFailureLog(log, known);
    // Built before the checks so that a failing one can print the whole explanation.
    const QString text = explanationText(explanation);
    QVERIFY2(explanation.ok, qPrintable(explanation.error));
    QVERIFY2(explanation.agreesWithTool, qPrintable(text));
    QCOMPARE(explanation.failedStep, failedStep);
    QVERIFY2(explanation.cause.contains(cause), qPrintable(text));
    // Compares emptiness both ways: an unexpected note fails as well as a missing one. The next
    // check then holds trivially for an empty column, since any string contains the empty one.
    QVERIFY2(note.isEmpty() == explanation.notes.isEmpty(), qPrintable(text));
    QVERIFY2(explanation.notes.join(' ').contains(note), qPrintable(text));

    // the sentences come in the order of the attempt
    int from = 0;
    // Each search starts behind the previous match, so sentences in the wrong order fail even if
    // they are all present, and one passage cannot serve two entries.
    for (const QString &sentence : told) {
        const int at = text.indexOf(sentence, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(sentence, text)));
        from = at + sentence.size();
    }

    // the same as data
    const QJsonObject json = explanationJson(explanation);
    QCOMPARE(json.value("failedStep").toInt(), failedStep);
    QCOMPARE(json.value("cause").toString(), explanation.cause);
    QCOMPARE(json.value("steps").toArray().size(), explanation.steps.size());
}

// the step label in the explanation's data is the one the window showed; without the image's
// model (no history) it is left out, not made up
void TestExplainRealLogs::jsonStepLabelIsTheWindows_data()
{
    QTest::addColumn<QString>("historyModel");
    QTest::addColumn<bool>("labelGiven");

    QTest::newRow("the image's model from the history") << "LD-A1" << true;
    QTest::newRow("the log alone") << QString() << false;
}

// The attempt stops at the chip-model check, where the window's label ends with both models. The
// log can supply only the device's, so the full label can be rebuilt only when the history
// supplies the other.
void TestExplainRealLogs::jsonStepLabelIsTheWindows()
{
    QFETCH(QString, historyModel);
    QFETCH(bool, labelGiven);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    Attempt otherModel;
    otherModel.deviceModel = QByteArrayLiteral("LD-B7");
    QString shownLabel;
    const QByteArray log = failureLogOf(usb, otherModel, &shownLabel);
    QVERIFY2(!log.isEmpty(), "the attempt left no failure log");
    QVERIFY(shownLabel.endsWith(QStringLiteral("LD-A1   LD-B7")));

    KnownAttempt known;
    known.chipModel = historyModel;
    const QJsonObject json = explanationJson(explainFailureLog(log, known));
    const QByteArray document = QJsonDocument(json).toJson();
    // toJson writes UTF-8, where U+FFFD takes these three bytes. Finding them would mean that some
    // text had been decoded from bytes that are not valid text.
    QVERIFY2(!document.contains("\xEF\xBF\xBD"), document.constData()); // no U+FFFD anywhere

    const QJsonArray steps = json.value("steps").toArray();
    QVERIFY(!steps.isEmpty());
    // The step that failed is the last one told, here step 4.
    const QJsonObject chipModel = steps.last().toObject();
    QCOMPARE(chipModel.value("step").toInt(), 4);
    QCOMPARE(chipModel.value("deviceChipModel").toString(), QStringLiteral("LD-B7"));
    if (labelGiven)
        QCOMPARE(chipModel.value("stepLabel").toString(), shownLabel);
    else
        QVERIFY2(!chipModel.contains("stepLabel"), document.constData());
}

// a log cut anywhere is explained as far as it goes, says that it was cut, and says where it
// ends without telling what came after
void TestExplainRealLogs::truncatedLogIsExplainedUpToItsEnd_data()
{
    // The cut falls at the start of the n-th occurrence of the line plus the offset. Counting from
    // a line's start keeps the rows valid even if the number of handshakes before it changes.
    QTest::addColumn<QByteArray>("line");  // the cut is at the start of this line (its n-th)
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("offset");       // ... plus these bytes
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("told");     // the last step's sentence
    QTest::addColumn<QString>("cause");

    // The second line starting with 69 is block 1. A hundred characters in, the line is
    // incomplete, so it counts as not logged and the expected sentence is the same as for a cut
    // right before it.
    QTest::newRow("inside a data frame's line") << QByteArray("OUT:  69") << 2 << 100 << 8
        << "Block 1 is what the tool sends next; the log breaks off before that line."
        << "The log ends at step 8 (data block), before the line of block 1; the rest of the attempt is not in the log.";
    QTest::newRow("at the end of a line") << QByteArray("OUT:  69") << 2 << 0 << 8
        << "Block 1 is what the tool sends next; the log breaks off before that line."
        << "The log ends at step 8 (data block), before the line of block 1";
    // Two characters leave just "OU" of the line. The explainer still names the chip model query,
    // because it follows from the steps before the cut.
    QTest::newRow("inside a line's prefix") << QByteArray("OUT:  d2") << 1 << 2 << 4
        << "Chip model query [d2 43 48 50] is what the tool sends next; the log breaks off before that line."
        << "The log ends at step 4 (chip model), before the line of the chip model query";
    // Eighteen characters keep the whole line: 6 for the prefix with its two spaces, 11 for the
    // four hex bytes, 1 for the line end. The command therefore counts as sent, and only its
    // answer is open.
    QTest::newRow("after the stop command's line") << QByteArray("OUT:  96") << 1 << 18 << 10
        << "Stop command sent [96 53 54 50]; the log ends before any answer."
        << "The log ends at step 10 (stop boot), while the tool waited for 0x78 acknowledging the stop command; "
           "the rest of the attempt is not in the log.";
}

void TestExplainRealLogs::truncatedLogIsExplainedUpToItsEnd()
{
    QFETCH(QByteArray, line);
    QFETCH(int, occurrence);
    QFETCH(int, offset);
    QFETCH(int, step);
    QFETCH(QString, told);
    QFETCH(QString, cause);

    // Made on first use, so a single row can also be run alone. The bytes are in memory, so the
    // directory may go away at the end of this block.
    if (stopSilentLog.isEmpty()) {
        ScopedWorkingDir dir;
        EmulatedLine usb;
        BOOT_REQUIRE_EMULATED_BUS(usb);
        Attempt attempt;
        attempt.faults = silentFrom(Kind::StopBoot);
        stopSilentLog = failureLogOf(usb, attempt);
        QVERIFY(!stopSilentLog.isEmpty());
    }
    // Starting at -1 makes the first search begin at 0; later ones begin one character past the
    // last match. For occurrence 2 the loop runs twice and ends on the second match, or on -1 if
    // there is none.
    int at = -1;
    for (int n = 0; n < occurrence; ++n)
        at = stopSilentLog.indexOf(line, at + 1);
    QVERIFY(at >= 0);

    const Explanation explanation = explainFailureLog(stopSilentLog.left(at + offset));
    const QString text = explanationText(explanation);
    QVERIFY2(explanation.ok, qPrintable(explanation.error));
    QVERIFY(explanation.truncated);
    // A cut log still agrees with the tool as long as no line it holds contradicts the replay.
    QVERIFY2(explanation.agreesWithTool, qPrintable(text));
    QCOMPARE(explanation.failedStep, step);
    QCOMPARE(explanation.notes, QStringList{"the log is cut short: it ends without the failure message"});
    QVERIFY2(explanation.steps.last().text == told, qPrintable(text));
    // Only the beginning is compared, as two rows leave out the closing words about the rest of
    // the attempt.
    QVERIFY2(explanation.cause.startsWith(cause), qPrintable(text));
    // nothing said of what came after the cut
    for (const char *unknowable : {"no answer came", "never answered", "waited 1000 ms"})
        QVERIFY2(!text.contains(unknowable), qPrintable(text));
    // The key must be there and hold null: a missing key would give Undefined and fail. How long
    // the tool waited cannot be known from a cut log.
    QCOMPARE(explanationJson(explanation).value("waitedMs").type(), QJsonValue::Null);
    // Only block 0 lies before the cut in these rows, so the size of the image cannot be told from
    // the log.
    if (step == 8)
        QVERIFY(explanation.unknown.join(' ').contains("the image's number of blocks (the log ends after 1 data frame)"));
}

QTEST_MAIN(TestExplainRealLogs)
#include "test_explain_real_logs.moc"
