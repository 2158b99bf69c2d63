/*
 * Feeds a unit built from a failure log the bytes a host would send, and checks its replies, its
 * bus events and its reports of leaving the log. The helpers turn protocol messages into log text,
 * which Replayed reads, makes into a replay script and hands to a unit that is put into its boot
 * loader at once. Each feed() then passes in one message and returns the reply bytes joined
 * together with the resulting event. The unit keeps its place in the log between calls, so the
 * order of the messages matters. The last test builds its unit directly, to catch it while still
 * in firmware.
 */
#include "diagnosis/replayable_log.h"
#include "emulator/replay/replayed_unit.h"
#include "files/image_layout.h"
#include "upgrade/frames.h"
#include "upgrade/protocol.h"

#include <QtTest>
#include <switch_code.h>

// The replayed unit's boot loader, fed what a host sends: the log's answer at each point, by
// block number for the data frames, silence where the log ends, a flood and a full log's
// count, and a healthy unit of the logged model from the first message the log does not hold.

namespace {

QByteArray image()
{
    QByteArray bytes(2500, 'i');
    // Five letters and three zeros fill the 8 bytes at offset 16, and the size stays 2500. The
    // length is given because a plain C string would end at the first zero. The same model name is
    // reported in upToData().
    bytes.replace(16, 8, QByteArray("LD-A1\0\0\0", 8));
    return bytes;
}

// Logs and sent messages are made by the same call on the same image, so a block in a log matches
// the one fed in byte for byte.
QByteArray frame(int block)
{
    return buildDataFrame(kFrameRegionCode, std::uint32_t(block), kOrdinaryBaseAddress, image());
}

// Bytes become hex pairs with spaces between them, so received(kAck) gives "IN:  78" and a
// newline.
QByteArray line(const char *prefix, const QByteArray &bytes)
{
    return QByteArray(prefix) + bytes.toHex(' ') + '\n';
}

QByteArray sent(const QByteArray &bytes)
{
    return line("OUT:  ", bytes);
}

QByteArray received(const QByteArray &bytes)
{
    return line("IN:  ", bytes);
}

const QByteArray kAck("\x78", 1);
// An answer to the model query repeats the 4 bytes of the command, then has 8 bytes of name and
// the acknowledgement: 13 bytes.
const QByteArray kModelB7 = CmdChipModel + QByteArray("LD-B7\0\0\0", 8) + kAck;

// the log up to the first data frame: handshakes, the model accepted, set-up, clock, start
QByteArray upToData()
{
    // The first handshake stays unanswered and the second is acknowledged, so a unit replaying
    // this log is silent once before it answers.
    return sent(CmdHandshake) + sent(CmdHandshake) + received(kAck) + sent(CmdChipModel)
        + received(CmdChipModel + QByteArray("LD-A1\0\0\0", 8) + kAck) + sent(CmdSetParams) + received(kAck)
        + sent(CmdSwitchClock) + received(kAck) + sent(CmdStartBoot) + received(kAck);
}

// The outcome of one feed(): the reply pieces joined in order, without their timing, and the bus
// event that follows.
struct Fed {
    QByteArray replies;
    emu::BusEvent event = emu::BusEvent::None;
};

class Replayed
{
public:
    explicit Replayed(const QByteArray &logText)
    {
        const ReplayableLog log = readReplayableLog(logText);
        // A log that cannot be read is a mistake in the test itself, so the program stops here
        // rather than going on with an empty script.
        if (!log.ok)
            qFatal("not a replayable log: %s", qPrintable(log.error));
        emu::ReplayedUnitOptions options;
        // The callback holds `this`, so a Replayed must stay where it was made; moving one would
        // leave the callback pointing at the old object.
        options.diverged = [this](const QString &text) { told << text; };
        unit = std::make_unique<emu::ReplayedUnit>(std::make_shared<const emu::ReplayScript>(emu::replayScript(log)),
                                                   options);
        // Tells the unit that its restart is over, so serialBytes() reaches the boot loader and
        // not the firmware it starts in.
        unit->eventDone(emu::BusEvent::RestartIntoBootLoader);
    }
    Fed feed(const QByteArray &bytes)
    {
        const emu::Reaction reaction = unit->serialBytes(bytes);
        Fed fed;
        for (const emu::TimedBytes &piece : reaction.replies)
            fed.replies += piece.bytes;
        fed.event = reaction.event;
        return fed;
    }

    std::unique_ptr<emu::ReplayedUnit> unit;
    // One entry for each divergence reported, in order; it stays empty while the host follows the
    // log.
    QStringList told;
};

} // namespace

class TestReplayedUnit : public QObject
{
    Q_OBJECT

private slots:
    void answersEachPointAsLogged();
    void divergesIntoAHealthyUnitOfTheLoggedModel();
    void dataFramesByBlockNumber_data();
    void dataFramesByBlockNumber();
    void resetAsLogged_data();
    void resetAsLogged();
    void floodAndFullLog();
    void firmwareSwitchesUnlessTheLogEndsInThePortSearch_data();
    void firmwareSwitchesUnlessTheLogEndsInThePortSearch();
};

void TestReplayedUnit::answersEachPointAsLogged()
{
    // The log holds the model answer twice, first 5 bytes of it and then the full 13. The unit
    // must send the 13 once, not 18 bytes.
    Replayed unit(sent(CmdHandshake) + sent(CmdHandshake) + received(kAck) + sent(CmdChipModel)
                  + received(kModelB7.left(5)) + received(kModelB7) + "upgrade fail 4");
    QCOMPARE(unit.feed(CmdHandshake).replies, QByteArray());
    QCOMPARE(unit.feed(CmdHandshake).replies, kAck);
    // a handshake beyond the logged ones is ignored, as a unit in sync ignores it
    QCOMPARE(unit.feed(CmdHandshake).replies, QByteArray());
    QCOMPARE(unit.feed(CmdChipModel).replies, kModelB7);
    QVERIFY(unit.told.isEmpty());
}

void TestReplayedUnit::divergesIntoAHealthyUnitOfTheLoggedModel()
{
    Replayed unit(sent(CmdHandshake) + received(kAck) + sent(CmdChipModel) + received(kModelB7) + "upgrade fail 4");
    // the host had its answer sooner: the handshakes are passed
    QCOMPARE(unit.feed(CmdHandshake).replies, kAck);
    // The log has the model query at this point, so the set-up command leaves it and gets a
    // healthy unit's acknowledgement.
    QCOMPARE(unit.feed(CmdSetParams).replies, kAck);
    QCOMPARE(unit.told, QStringList{"replay diverged at step 5: sent set params, the log has CHP"});
    QCOMPARE(unit.unit->bootLoader().divergence(), unit.told.first());
    // from then on a healthy unit that reports the logged model
    QCOMPARE(unit.feed(CmdChipModel).replies, kModelB7);
    // Messages after the divergence add no further report.
    QCOMPARE(unit.told.size(), 1);
}

void TestReplayedUnit::dataFramesByBlockNumber_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<QByteArray>>("sends");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QString>("divergence");

    const QByteArray blockAck("\xa5", 1);
    const QByteArray refused("\x03", 1);
    // Block 0 is accepted and block 1 refused, which ends the log.
    const QByteArray rejected = upToData() + sent(frame(0)) + received(blockAck) + sent(frame(1)) + received(refused)
        + "upgrade fail 8";
    const QList<QByteArray> toData{CmdHandshake, CmdHandshake, CmdChipModel, CmdSetParams, CmdSwitchClock, CmdStartBoot};
    // Five answers to the six messages before the data: the first handshake gets none, the model
    // query gets its 13 bytes, and the others get one byte each.
    const QByteArray answersToData = QByteArray::fromHex("78 d2434850 4c442d4131000000 78 78 78 78");
    QTest::newRow("block 1 refused as logged")
        << rejected << toData + QList<QByteArray>{frame(0), frame(1)} << answersToData + QByteArray::fromHex("a5 03")
        << QString();
    QTest::newRow("silent where the log ends without a reply")
        << upToData() + sent(frame(0)) + received(blockAck) + sent(frame(1)) + "upgrade fail 8"
        << toData + QList<QByteArray>{frame(0), frame(1)} << answersToData + QByteArray::fromHex("a5") << QString();
    // The end frame is no numbered block, so it does not match block 1; the second a5 comes from
    // the healthy unit that takes over, not from the log.
    QTest::newRow("the end frame where the log has block 1")
        << rejected << toData + QList<QByteArray>{frame(0), buildEndFrame(kOrdinaryBaseAddress, image())}
        << answersToData + QByteArray::fromHex("a5 a5")
        << "replay diverged at step 9: sent end frame, the log has block 1";
    // Block 0 gets silence, as the log ends there without a reply. The one a5 therefore answers
    // block 1, sent after the log has run out.
    QTest::newRow("a block the log never reached")
        << upToData() + sent(frame(0)) + "upgrade fail 8" << toData + QList<QByteArray>{frame(0), frame(1)}
        << answersToData + QByteArray::fromHex("a5") << "replay diverged at step 8: sent block 1, the log has nothing more";
}

void TestReplayedUnit::dataFramesByBlockNumber()
{
    QFETCH(QByteArray, log);
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QByteArray, replies);
    QFETCH(QString, divergence);
    Replayed unit(log);
    // Replies are joined over the whole exchange, so a silent message shows up as a missing byte
    // in the total.
    QByteArray all;
    for (const QByteArray &bytes : sends)
        all += unit.feed(bytes).replies;
    QCOMPARE(all.toHex(' '), replies.toHex(' '));
    QCOMPARE(unit.unit->bootLoader().divergence(), divergence);
}

void TestReplayedUnit::resetAsLogged_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("event");
    const QByteArray toReset = sent(CmdHandshake) + received(kAck) + sent(CmdStopBoot) + received(kAck) + sent(CmdReset);
    // The unit acknowledges the reset and then leaves the bus instead of restarting, as a unit
    // that was flashed but did not come back.
    QTest::newRow("acknowledged, then gone for good")
        << toReset + received(kAck) + "flashed, did not restart" << kAck << int(emu::BusEvent::Unplug);
    // An unanswered reset also causes no event: the unit stays where it is.
    QTest::newRow("never acknowledged") << toReset + "upgrade fail 12" << QByteArray() << int(emu::BusEvent::None);
}

void TestReplayedUnit::resetAsLogged()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, reply);
    QFETCH(int, event);
    Replayed unit(log);
    // These two bring the unit to the reset; a wrong turn on the way would show in `told` below.
    unit.feed(CmdHandshake);
    unit.feed(CmdStopBoot);
    const Fed fed = unit.feed(CmdReset);
    QCOMPARE(fed.replies, reply);
    QCOMPARE(int(fed.event), event);
    QVERIFY(unit.told.isEmpty());
}

// the flood a log holds is sent, and the bytes a full log only counted come as filler; the
// host that never got past its handshakes gets no answer to them
void TestReplayedUnit::floodAndFullLog()
{
    const QByteArray noise = QByteArray::fromHex("00010204050607");
    Replayed unit(sent(CmdHandshake) + received(noise) + "IN:  [log full: 9000 received bytes not logged]\n"
                  + sent(CmdHandshake) + sent(CmdHandshake) + " ShakeHand out tSTEP_Idelime");
    const QByteArray first = unit.feed(CmdHandshake).replies;
    // The 7 logged bytes and the 9000 counted ones arrive together in the first reply: 9007 bytes.
    QCOMPARE(first.size(), noise.size() + 9000);
    QVERIFY(first.startsWith(noise));
    // Neither the noise nor the filler may hold a byte the host would take for an acknowledgement
    // or an error, or the flood would change how the attempt goes.
    for (const char reply : {char(ReplyAck), char(ReplyBlockAck), char(ReplyError)})
        QVERIFY(!first.contains(reply));
    QCOMPARE(unit.feed(CmdHandshake).replies, QByteArray());
    QCOMPARE(unit.feed(CmdHandshake).replies, QByteArray());
}

void TestReplayedUnit::firmwareSwitchesUnlessTheLogEndsInThePortSearch_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("event");
    QTest::newRow("a log of the boot loader") << sent(CmdHandshake) + " ShakeHand out tSTEP_Idelime"
                                              << int(emu::BusEvent::RestartIntoBootLoader);
    // This log ends before any boot loader traffic, so the unit must ignore the switch request for
    // the replay to fail in the same way.
    QTest::newRow("the boot port never appeared") << QByteArray("serial not found ") << int(emu::BusEvent::None);
}

void TestReplayedUnit::firmwareSwitchesUnlessTheLogEndsInThePortSearch()
{
    QFETCH(QByteArray, log);
    QFETCH(int, event);
    const ReplayableLog replayable = readReplayableLog(log);
    QVERIFY(replayable.ok);
    // Built without Replayed, whose constructor would already have moved the unit on to its boot
    // loader.
    emu::ReplayedUnit unit(std::make_shared<const emu::ReplayScript>(emu::replayScript(replayable)), {});
    // Ten bytes: 0x54, the 8 bytes of the switch code and a closing zero.
    const QByteArray switchReport = QByteArray(1, 0x54) + QByteArray(kSwitchCode, 8) + QByteArray(1, '\0');
    QCOMPARE(int(unit.hidOutputReport(switchReport).event), event);
}

QTEST_GUILESS_MAIN(TestReplayedUnit)
#include "test_replayed_unit.moc"
