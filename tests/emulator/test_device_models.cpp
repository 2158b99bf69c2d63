/*
 * Checks an emulated upgrade target at three depths: the parser that cuts a byte stream into boot
 * messages, the boot loader that answers them and writes a flash array, and the whole device with
 * its HID reports and mode changes. Helpers build images and wire frames, then turn each reaction
 * into a short string that table rows can state literally. For full conversations, toolMessages()
 * lists labelled messages in sending order, converse() feeds them to one device, and the tests
 * look reactions up by label. A device only announces a restart in its reaction; the test must
 * call eventDone() before the mode changes.
 */
#include "emulator/family_device.h"
#include "emulator/device_profiles.h"
#include "support/working_dir.h"
#include "support/wire_oracle.h"
#include "upgrade/frames.h"
#include "upgrade/protocol.h"

#include <switch_code.h>

#include <QHash>
#include <QRandomGenerator>
#include <QtTest>

using namespace emu;

// Lets the options struct travel through the addColumn and QFETCH table in faultKnobs. The macro
// has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(emu::FamilyDeviceOptions)

namespace {

constexpr int kBlockSize = 1024;
// Both regions end at the same address: an ordinary image starts at 0, a boot image at 0x8000, and
// 0x8000 + 0x38000 = 0x40000. Changing one size without the base in baseOf() breaks the last-frame
// addresses expected in writesWholeImage.
constexpr int kOrdinaryRegionSize = 0x40000;
constexpr int kBootRegionSize = 0x38000;

// fromHex skips characters that are not hex digits, so the spaces in the test literals merely
// group the bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Stands for flash that has not been programmed: tests start from it and compare untouched ranges
// against it.
QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// a reaction as "hex[@delay] ... [+event[@delay]]", delays shown only when not 0
QString describe(const Reaction &reaction)
{
    // A delay of 0 adds nothing, so "78" and "78@20" differ only when the model really asks for a
    // wait.
    const auto delay = [](int ms) { return ms ? QStringLiteral("@%1").arg(ms) : QString(); };
    QStringList parts;
    for (const TimedBytes &piece : reaction.replies)
        parts << QString::fromLatin1(piece.bytes.toHex()) + delay(piece.delayMs);
    // The event comes after the replies, as in "78 +firmware@200". A reaction with neither replies
    // nor event gives the empty string, which is how the tables express silence.
    switch (reaction.event) {
    case BusEvent::None: break;
    case BusEvent::RestartIntoBootLoader: parts << "+bootloader" + delay(reaction.eventDelayMs); break;
    case BusEvent::RestartIntoFirmware: parts << "+firmware" + delay(reaction.eventDelayMs); break;
    case BusEvent::Unplug: parts << "+unplug" + delay(reaction.eventDelayMs); break;
    }
    return parts.join(' ');
}

// Reduces parsed messages to their names, so a whole stream can be compared as one list in order
// of arrival.
QStringList names(const QList<BootMessage> &messages)
{
    QStringList result;
    for (const BootMessage &message : messages)
        result << message.name();
    return result;
}

// an image of `size` bytes with its size field set and the boot flag in byte 15, holding no
// 0xFF of its own, filled up to its region with 0xFF when `fill` is set
QByteArray makeImage(int size, bool boot, bool fill)
{
    QByteArray image(size, '\0');
    // The remainder is at most 250 (0xFA), so a 0xFF found in flash cannot come from this pattern.
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + 1) % 251);
    // The flag is the ASCII digit, not the number 0 or 1; baseOf() compares with the character
    // '1'.
    image[15] = boot ? '1' : '0';
    // Bytes 28 to 31 take the size before filling, so a filled image still states its unfilled
    // length. The image must therefore have at least 32 bytes.
    image.replace(28, 4, le32(std::uint32_t(size)));
    // For a boot image of 5000 bytes this adds 0x38000 - 5000 = 224376 bytes, so the result
    // exactly covers its region.
    if (fill)
        image.append(erased((boot ? kBootRegionSize : kOrdinaryRegionSize) - size));
    return image;
}

// The start address follows from the flag in byte 15, so the image needs at least 16 bytes. The
// result also serves as the boot test elsewhere: nonzero means a boot image.
std::uint32_t baseOf(const QByteArray &image)
{
    return image.at(15) == '1' ? 0x8000 : 0;
}

// Builds the expected answer to the image-info query: 0x78, then the size and the crc, each as
// four little-endian bytes. A crcFlip of 1 inverts the lowest crc bit, which is what the wrong-crc
// row in faultKnobs expects. An empty image gives size 0 and the crc of no bytes.
QString infoReply(const QByteArray &image, std::uint32_t crcFlip = 0)
{
    const std::uint32_t crc = frameCrc32(image.constData(), image.size()) ^ crcFlip;
    return QString::fromLatin1((hex("78") + le32(std::uint32_t(image.size())) + le32(crc)).toHex());
}

// a frame as laid out on the wire, for any address and payload
QByteArray frameAt(std::uint32_t address, const QByteArray &payload, int region = 7)
{
    // Assembled by hand rather than through buildDataFrame, so tests can choose addresses and
    // payloads that do not belong to an image. The payload starts at offset 6 and four crc bytes
    // follow it, so a frame is its payload plus 10 bytes; the offsets used in the tests rely on
    // this.
    QByteArray frame;
    frame.append(char(0x69));
    frame.append(char(payload.size() & 0xFF));
    // The length has 13 bits: eight in the byte before and five here, below the three region bits.
    // With 256 payload bytes and region 7 the two bytes are 00 and e1.
    frame.append(char(((payload.size() >> 8) & 0x1F) | (region << 5)));
    // The address takes three bytes, low byte first, so its top byte is cut off.
    frame.append(le32(address).left(3));
    frame.append(payload);
    // The crc covers the header as well as the payload, so a change to the address or length also
    // invalidates the frame.
    return frame + le32(frameCrc32(frame.constData(), frame.size()));
}

// Works on a copy, so the caller can send the sound frame and the damaged one side by side. The
// index must lie within the bytes.
QByteArray withByteFlipped(QByteArray bytes, int index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

// Values stay at 240 or below, so written data never looks erased. Different seeds give blocks
// that differ, which exposes a block stored in the wrong place.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) % 241);
    return bytes;
}

// The label is the key under which converse() files the reaction, so it must be unique within one
// conversation; that is why the handshakes are numbered.
struct Message {
    QString label;
    QByteArray bytes;
};

// what the tool sends for `image`, labelled: three handshakes (it repeats them until it has
// read the 0x78), the queries and set-up, "block 0" onwards, "end", stop, image info, reset
QList<Message> toolMessages(const QByteArray &image)
{
    // A boot image brings three extra messages, VER and KEY before the chip query and INF after
    // the stop, so expectations for those labels apply to boot images alone.
    const bool boot = baseOf(image) != 0;
    QList<Message> messages{{"handshake 1", CmdHandshake}, {"handshake 2", CmdHandshake},
                            {"handshake 3", CmdHandshake}};
    if (boot)
        messages += {{"VER", CmdBootVersion}, {"KEY", CmdKeyState}};
    messages += {{"CHP", CmdChipModel}, {"set params", CmdSetParams}, {"<PWO", CmdSwitchClock},
                 {"KSTA", CmdStartBoot}};
    // Rounds up so that a partial last block gets its own frame: 5000 bytes give 5 blocks and 3572
    // give 4, while 1024 bytes stay at one.
    const int blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    for (int block = 0; block < blocks; ++block)
        messages.append({QStringLiteral("block %1").arg(block),
                         buildDataFrame(kFrameRegionCode, std::uint32_t(block), baseOf(image), image)});
    // The end frame must follow the blocks: it carries the first 16 bytes of the image, which
    // block 0 leaves out by starting at offset 16.
    messages += {{"end", buildEndFrame(baseOf(image), image)}, {"STP", CmdStopBoot}};
    if (boot)
        messages.append({"INF", CmdImageInfo});
    messages.append({"ZRST", CmdReset});
    return messages;
}

// Hands over one message per call, in list order, to a single device, so state carries from one to
// the next. Events in the reactions are collected but not confirmed with eventDone(); a caller
// that wants the mode change must do that itself. A repeated label would overwrite the earlier
// reaction.
QHash<QString, Reaction> converse(FamilyDevice &device, const QList<Message> &messages)
{
    QHash<QString, Reaction> reactions;
    for (const Message &message : messages)
        reactions.insert(message.label, device.serialBytes(message.bytes));
    return reactions;
}

// Gives a loader that is past the handshake and ready for frames. The handshake has to come first,
// because commands before it are ignored. The loader writes through the pointer it was given, so
// the caller's array must outlive it.
BootLoaderModel loaderInSync(QByteArray *flash)
{
    BootLoaderModel loader(flash, {});
    loader.serialBytes(CmdHandshake + CmdStartBoot);
    return loader;
}

} // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in _data has added;
// slots without such a partner run once. A new test needs its declaration under private slots, or
// it is not run.
class TestDeviceModels : public QObject
{
    Q_OBJECT

private slots:
    void parserSplitsAtEveryPosition();
    void parserResynchronises_data();
    void parserResynchronises();
    void parserHoldsAtMostOneFrame();
    void parseErrorsNameTheField_data();
    void parseErrorsNameTheField();
    void badFrameCrcIsNamed();
    void handshakeSync_data();
    void handshakeSync();
    void frameChecks_data();
    void frameChecks();
    void imageInfo_data();
    void imageInfo();
    void writesWholeImage_data();
    void writesWholeImage();
    void switchReport_data();
    void switchReport();
    void commandReports_data();
    void commandReports();
    void faultKnobs_data();
    void faultKnobs();
    void floodGarbage_data();
    void floodGarbage();

private:
    // As a member it lives as long as the test object, so it spans the test functions rather than
    // being set up anew for each.
    ScopedWorkingDir workingDir;
};

// Feeds one valid stream cut in two at each possible point and then byte by byte, and expects the
// same messages each time. This guards the state the parser must keep between calls.
void TestDeviceModels::parserSplitsAtEveryPosition()
{
    // block 1 of a 1040-byte image has the end frame's size and region but not its address
    const QByteArray image = makeImage(1040, false, false);
    // The 1040-byte image yields 1008 bytes at 0x10, then 16 bytes at 0x400, then an end frame of
    // 16 bytes at 0. Commands on both sides of the frames show that the parser finds the
    // boundaries again.
    const QByteArray stream = hex("1e4e514d") + hex("f0564552") + hex("2d2900100e15006000bc")
        + buildDataFrame(1, 0, 0, image) + buildDataFrame(1, 1, 0, image) + buildEndFrame(0, image)
        + hex("5a525354");
    const QStringList expected{"handshake", "VER", "set params", "frame 0x000010+1008",
                               "frame 0x000400+16", "end 0x000000", "ZRST"};

    // The limit is inclusive, so the first and last rounds feed an empty piece, which must neither
    // produce nor lose anything.
    for (int split = 0; split <= stream.size(); ++split) {
        BootStreamParser parser;
        QList<BootMessage> messages = parser.feed(stream.left(split));
        messages += parser.feed(stream.mid(split));
        const QStringList got = names(messages);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("split at %1: %2").arg(split).arg(got.join(", "))));
        QCOMPARE(parser.droppedBytes(), qint64(0));
    }

    BootStreamParser parser;
    QList<BootMessage> messages;
    for (char byte : stream)
        messages += parser.feed(QByteArray(1, byte));
    QCOMPARE(names(messages), expected);
    // Nothing may stay buffered once the last byte has completed ZRST.
    QCOMPARE(parser.pendingSize(), 0);
}

// Each row gives the bytes, the messages that must still be found, and how many bytes are given up
// on the way. The counts show that the byte that breaks a message is examined again as a possible
// start.
void TestDeviceModels::parserResynchronises_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("dropped");

    QTest::newRow("garbage before a command") << hex("00 78 a5 5a525354") << QStringList{"ZRST"} << 3;
    // After f0 56 45 the parser needs 52 but gets f0. Three bytes are dropped, and that f0 opens
    // the valid VER.
    QTest::newRow("a broken command, then the command")
        << hex("f05645 f0564552") << QStringList{"VER"} << 3;
    // The stray 00 ends the first attempt, and 51 and 4d cannot start a message, so five bytes go:
    // 1e 4e 00 51 4d.
    QTest::newRow("a handshake cut by a stray byte")
        << hex("1e4e 00 514d 1e4e514d") << QStringList{"handshake"} << 5;
    QTest::newRow("a parameter block that runs into two commands")
        << hex("2d2900 5a525354 f0564552") << QStringList{"ZRST", "VER"} << 3;
    // The length bytes 01 and 04 combine to 0x401, one above the limit. The parser must give up at
    // the header; waiting for 1025 bytes would swallow the command behind it.
    QTest::newRow("a frame marker announcing 1025 bytes")
        << hex("690104 5a525354") << QStringList{"ZRST"} << 3;
    QTest::newRow("a frame marker announcing no bytes")
        << hex("690000 96535450") << QStringList{"STP"} << 3;
    // Offset 10 is the first crc byte, after 6 header bytes and 4 of payload. The payload is
    // itself a reset command, so rescanning a bad frame would wrongly report ZRST. Consumed frames
    // do not count as dropped, hence 0.
    QTest::newRow("a frame with a bad crc is consumed whole")
        << withByteFlipped(frameAt(0x1000, CmdReset), 10) + hex("f0494e46")
        << QStringList{"frame 0x001000+4 bad crc", "INF"} << 0;
}

// The streams must end on a message boundary, because the test also requires that nothing is left
// pending.
void TestDeviceModels::parserResynchronises()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);

    BootStreamParser parser;
    QCOMPARE(names(parser.feed(stream)), expected);
    QCOMPARE(parser.droppedBytes(), qint64(dropped));
    QCOMPARE(parser.pendingSize(), 0);
}

// Bounds the memory the parser can hold on to, whatever arrives, and checks that it recovers
// afterwards.
void TestDeviceModels::parserHoldsAtMostOneFrame()
{
    // garbage rich in message starts, frame headers with every length included
    QRandomGenerator random(7);
    // About half the garbage is drawn from this list, where 69 stands twice to make frame headers
    // more frequent. The fixed seed makes a failure repeatable.
    const QByteArray starts = hex("69 69 1e 4e f0 d2 2d 3c 4b 96 5a ff 1f");
    QByteArray garbage;
    for (int i = 0; i < 200000; ++i)
        garbage.append(random.bounded(2) ? starts.at(random.bounded(starts.size())) : char(random.bounded(256)));

    BootStreamParser parser;
    for (int offset = 0; offset < garbage.size();) {
        // Pieces run from 1 to 4999 bytes, so some end inside a message and some hold several
        // frames. The last one may reach past the end, where mid() simply returns what is there.
        const int piece = random.bounded(1, 5000);
        parser.feed(garbage.mid(offset, piece));
        offset += piece;
        QVERIFY2(parser.pendingSize() <= BootStreamParser::kMaxMessageSize,
                 qPrintable(QStringLiteral("%1 bytes pending").arg(parser.pendingSize())));
    }

    // one frame's worth of zero bytes finishes or drops whatever was pending
    parser.feed(QByteArray(BootStreamParser::kMaxMessageSize, '\0'));
    // Without the zero bytes first, a half-received frame could take these four bytes as its
    // payload and the reset would not show.
    QCOMPARE(names(parser.feed(CmdReset)), QStringList{"ZRST"});
}

// The texts are compared literally, so rewording a parser error means changing these rows too.
void TestDeviceModels::parseErrorsNameTheField_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("error");

    // Three bytes are dropped, yet the error names 0x00, the first of them: the 78 and a5 that
    // follow do not replace it.
    QTest::newRow("a byte no message starts with") << hex("00 78 a5 5a525354")
        << "message start: expected 0x69 or 0x1e or 0xf0 or 0xd2 or 0x2d or 0x3c or 0x4b or 0x96 or 0x5a, received 0x00";
    // Positions count from 0, so "byte 1" is the second byte of the command. The values listed are
    // those that may follow f0.
    QTest::newRow("a command cut after its first byte")
        << hex("f0 f0564552") << "command byte 1 after f0: expected 0x56 or 0x4b or 0x49, received 0xf0";
    QTest::newRow("a parameter block that runs into a command")
        << hex("2d2900 5a525354") << "command byte 3 after 2d 29 00: expected 0x10, received 0x5a";
    QTest::newRow("a frame marker announcing 1025 bytes")
        << hex("690104 5a525354") << "frame length: expected 0x001 to 0x400, received 0x401";
    QTest::newRow("a frame marker announcing no bytes")
        << hex("690000 96535450") << "frame length: expected 0x001 to 0x400, received 0x000";
    // With no byte refused, the error stays empty.
    QTest::newRow("nothing dropped") << hex("1e4e514d") << QString();
}

void TestDeviceModels::parseErrorsNameTheField()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, error);

    BootStreamParser parser;
    // Each stream holds exactly one valid message after its fault, which also shows that the error
    // text outlives a later success.
    QCOMPARE(parser.feed(stream).size(), 1);
    QCOMPARE(parser.lastError(), error);
}

// A frame with a wrong crc is still delivered as a message, but with its error set, so the loader
// can answer it.
void TestDeviceModels::badFrameCrcIsNamed()
{
    const QByteArray sound = frameAt(0x1000, hex("5a525354"));
    // The expected value comes from crcOracle over the 10 bytes before the crc. Flipping offset 10
    // changes the lowest bit of the little-endian crc, so the received value must be crc ^ 1,
    // printed with eight digits.
    const std::uint32_t crc = crcOracle(sound.left(10));
    BootStreamParser parser;
    const QList<BootMessage> messages = parser.feed(sound + withByteFlipped(sound, 10));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).error, QString());
    QCOMPARE(messages.at(1).error, QStringLiteral("frame crc: expected 0x%1, received 0x%2")
                                       .arg(crc, 8, 16, QLatin1Char('0'))
                                       .arg(crc ^ 1, 8, 16, QLatin1Char('0')));
}

// The two lists run in parallel, one reply per message sent, and an empty string means no answer.
void TestDeviceModels::handshakeSync_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("replies");

    QTest::newRow("repeated handshakes are acknowledged once")
        << QStringList{"handshake", "handshake", "handshake", "VER"} << QStringList{"78", "", "", "78"};
    QTest::newRow("commands before the first acknowledgement are ignored")
        << QStringList{"VER", "CHP", "handshake", "VER"} << QStringList{"", "", "78", "78"};
    // An ordinary command ends the run of repeats, so the next handshake is acknowledged again and
    // the one after it is not.
    QTest::newRow("a handshake after another command starts over")
        << QStringList{"handshake", "handshake", "VER", "handshake", "handshake", "KEY"}
        << QStringList{"78", "", "78", "78", "", "78"};
}

void TestDeviceModels::handshakeSync()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, replies);
    const QHash<QString, QByteArray> commands{
        {"handshake", hex("1e4e514d")}, {"VER", hex("f0564552")}, {"KEY", hex("f04b4559")},
        {"CHP", hex("d2434850")}};

    QByteArray flash = erased(kFlashSize);
    BootLoaderModel loader(&flash, {});
    QStringList got;
    // value(0) gives an empty element when there was no reply, so silence becomes "" instead of an
    // access past the end of the list.
    for (const QString &command : sent)
        got << QString::fromLatin1(loader.serialBytes(commands.value(command)).replies.value(0).bytes.toHex());
    QCOMPARE(got, replies);
}

// The addresses probe the upper limit: 0x3ff00 + 256 is exactly 0x40000 and is accepted, while
// starting one byte later is refused with 03.
void TestDeviceModels::frameChecks_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("writtenAt"); // -1: the flash stays erased

    const QByteArray payload = pattern(256, 3);
    QTest::newRow("a frame within the flash") << frameAt(0x1000, payload) << "a5" << 0x1000;
    QTest::newRow("a frame that ends at the end of the flash") << frameAt(0x3ff00, payload) << "a5" << 0x3ff00;
    QTest::newRow("a frame one byte past the end of the flash") << frameAt(0x3ff01, payload) << "03" << -1;
    QTest::newRow("an address far beyond the flash") << frameAt(0xffff00, payload) << "03" << -1;
    // 6 + 256 + 3 is the last byte of the frame, the top byte of its crc.
    QTest::newRow("a changed crc byte") << withByteFlipped(frameAt(0x1000, payload), 6 + 256 + 3) << "03" << -1;
    QTest::newRow("a payload byte changed after the crc was taken")
        << withByteFlipped(frameAt(0x1000, payload), 6 + 100) << "03" << -1;
    QTest::newRow("an end frame") << frameAt(0x8000, payload.left(16)) << "a5" << 0x8000;
    // Offset 25 is again the last crc byte: 6 header bytes, 16 of payload, then 3 more.
    QTest::newRow("an end frame with a bad crc")
        << withByteFlipped(frameAt(0x8000, payload.left(16)), 25) << "03" << -1;
}

void TestDeviceModels::frameChecks()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, reply);
    QFETCH(int, writtenAt);

    QByteArray flash = erased(kFlashSize);
    BootLoaderModel loader = loaderInSync(&flash);
    QCOMPARE(describe(loader.serialBytes(frame)), reply);

    QByteArray expected = erased(kFlashSize);
    // The payload begins at offset 6 and is 10 bytes shorter than the frame. For a refused frame
    // this step is skipped, and the comparison then demands that no byte of the flash has changed.
    if (writtenAt >= 0)
        expected.replace(writtenAt, frame.size() - 10, frame.mid(6, frame.size() - 10));
    QVERIFY(flash == expected);
}

// Shows what the loader regards as the image when asked for its size and crc: accepted frames
// extend it, and without an end frame it counts as empty.
void TestDeviceModels::imageInfo_data()
{
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<QByteArray>("image");

    const QByteArray head = pattern(16, 1);
    const QByteArray block0 = pattern(1008, 2);
    const QByteArray block1 = pattern(1024, 3);
    const QByteArray shortBlock = pattern(100, 4);
    const QByteArray end = frameAt(0x8000, head);

    QTest::newRow("nothing written") << QByteArrayList{} << QByteArray();
    QTest::newRow("blocks but no end frame") << QByteArrayList{frameAt(0x8010, block0)} << QByteArray();
    // The pieces join without gaps: head fills 0x8000 to 0x800f, block0 reaches 0x83ff, and the
    // short block goes on at 0x8400.
    QTest::newRow("the whole image")
        << QByteArrayList{frameAt(0x8010, block0), frameAt(0x8400, shortBlock), end} << head + block0 + shortBlock;
    // The missing block leaves 0x8400 to 0x87ff unwritten. The size still runs to the end of the
    // highest frame, so these 1024 bytes enter the crc as 0xFF.
    QTest::newRow("a block never sent reads as erased")
        << QByteArrayList{frameAt(0x8010, block0), frameAt(0x8800, shortBlock), end}
        << head + block0 + erased(1024) + shortBlock;
    // Offset 20 lies in the payload, so the crc fails. The image then ends at 0x8400, giving 1024
    // bytes.
    QTest::newRow("a refused frame is not counted")
        << QByteArrayList{frameAt(0x8010, block0), withByteFlipped(frameAt(0x8400, block1), 20), end}
        << head + block0;
    // The second start-boot resets the extent: the size falls from 2048 to 16 + 100 = 116,
    // although the first image reached further.
    QTest::newRow("start-boot begins a new image")
        << QByteArrayList{frameAt(0x8010, block0), frameAt(0x8400, block1), end, CmdStartBoot,
                          frameAt(0x8010, shortBlock), end}
        << head + shortBlock;
}

void TestDeviceModels::imageInfo()
{
    QFETCH(QByteArrayList, sent);
    QFETCH(QByteArray, image);

    QByteArray flash = erased(kFlashSize);
    BootLoaderModel loader = loaderInSync(&flash);
    // Replies to the frames are not checked here; frameChecks does that. Only the final answer
    // counts.
    for (const QByteArray &bytes : sent)
        loader.serialBytes(bytes);

    QCOMPARE(describe(loader.serialBytes(CmdImageInfo)), infoReply(image));
}

void TestDeviceModels::writesWholeImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("firstFrame");
    QTest::addColumn<QString>("lastFrame");

    // 0x38000 bytes make 224 blocks, so the last starts at 0x8000 + 223 * 0x400 = 0x3fc00. The
    // ordinary image has 256 blocks but ends at the same place.
    QTest::newRow("boot image of 5000 bytes filled to its region")
        << makeImage(5000, true, true) << "frame 0x008010+1008" << "frame 0x03fc00+1024";
    QTest::newRow("ordinary image of 5000 bytes filled to its region")
        << makeImage(5000, false, true) << "frame 0x000010+1008" << "frame 0x03fc00+1024";
    // 5000 is 4 * 1024 + 904, so the fifth block holds 904 bytes at 0x8000 + 0x1000.
    QTest::newRow("boot image of 5000 bytes")
        << makeImage(5000, true, false) << "frame 0x008010+1008" << "frame 0x009000+904";
    // With a single block, the first and last frames are the same one.
    QTest::newRow("ordinary image of one block")
        << makeImage(1024, false, false) << "frame 0x000010+1008" << "frame 0x000010+1008";
}

// Plays a complete upgrade, from the switch report in firmware mode to the restart, then checks
// replies, flash content and the message log.
void TestDeviceModels::writesWholeImage()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, firstFrame);
    QFETCH(QString, lastFrame);
    const int base = int(baseOf(image));
    const bool boot = base != 0;

    FamilyDevice device;
    const QByteArray switchReport = char(0x54) + QByteArray(kSwitchCode) + char(0);
    // The reaction only announces the restart; the device stays in firmware mode until eventDone()
    // reports that it has happened. The two mode checks around that call pin this order.
    QCOMPARE(describe(device.hidOutputReport(switchReport)), "+bootloader@300");
    QCOMPARE(device.mode(), Mode::Firmware);
    device.eventDone(BusEvent::RestartIntoBootLoader);
    QCOMPARE(device.mode(), Mode::BootLoader);

    const QList<Message> messages = toolMessages(image);
    const QHash<QString, Reaction> reactions = converse(device, messages);
    // One table serves both image kinds, since entries for messages that were not sent are never
    // looked up.
    QHash<QString, QString> expected{
        {"handshake 1", "78"}, {"handshake 2", ""}, {"handshake 3", ""}, {"VER", "78"}, {"KEY", "78"},
        {"CHP", "d24348504c442d413100000078"}, {"set params", "78"}, {"<PWO", "78"}, {"KSTA", "78"},
        {"end", "a5"}, {"STP", "78"}, {"INF", infoReply(image)}, {"ZRST", "78 +firmware@200"}};
    for (const Message &message : messages) {
        // Block labels vary in number, so they share one expected reply instead of having entries
        // in the table.
        const QString want = message.label.startsWith("block") ? "a5" : expected.value(message.label);
        QVERIFY2(describe(reactions.value(message.label)) == want,
                 qPrintable(message.label + ": " + describe(reactions.value(message.label))));
    }

    QCOMPARE(device.mode(), Mode::BootLoader);
    device.eventDone(BusEvent::RestartIntoFirmware);
    QCOMPARE(device.mode(), Mode::Firmware);

    QVERIFY(device.flash().mid(base, image.size()) == image);
    // Memory below the base must remain erased, and likewise behind the image. For a filled image
    // that rear range is empty.
    QVERIFY(device.flash().left(base) == erased(base));
    QVERIFY(device.flash().mid(base + image.size()) == erased(kFlashSize - base - image.size()));

    const int blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    const QStringList head = boot ? QStringList{"handshake", "handshake", "handshake", "VER", "KEY", "CHP"}
                                  : QStringList{"handshake", "handshake", "handshake", "CHP"};
    const QStringList setUp{"set params", "<PWO", "KSTA"};
    const QStringList tail = boot ? QStringList{"end 0x008000", "STP", "INF", "ZRST"}
                                  : QStringList{"end 0x000000", "STP", "ZRST"};
    const QStringList received = device.bootMessages();
    // The log includes handshakes that got no reply. For the unfilled boot image of 5000 bytes the
    // sum is 6 + 3 + 5 + 4 = 18. Blocks between the first and last are merely counted here; the
    // flash comparison above covers their content.
    QCOMPARE(received.size(), head.size() + setUp.size() + blocks + tail.size());
    QCOMPARE(received.mid(0, head.size() + setUp.size()), head + setUp);
    QCOMPARE(received.at(head.size() + setUp.size()), firstFrame);
    QCOMPARE(received.at(received.size() - tail.size() - 1), lastFrame);
    QCOMPARE(received.mid(received.size() - tail.size()), tail);
}

void TestDeviceModels::switchReport_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<QString>("reaction");

    const QByteArray code(kSwitchCode);
    QByteArray otherCode = code;
    // Changes just the first character, and picks a letter that is sure to differ from it.
    otherCode[0] = char(code.at(0) == 'A' ? 'B' : 'A');

    QTest::newRow("the switch code") << char(0x54) + code + char(0) << 300 << false << "+bootloader@300";
    QTest::newRow("a re-enumeration delay of 50 ms") << char(0x54) + code + char(0) << 50 << false << "+bootloader@50";
    QTest::newRow("another code") << char(0x54) + otherCode + char(0) << 300 << false << "";
    // The report needs the id 0x54, the complete code and a zero byte; this row and the next ones
    // break one of these at a time.
    QTest::newRow("no terminating zero") << char(0x54) + code + char(1) << 300 << false << "";
    QTest::newRow("another report id") << char(0x55) + code + char(0) << 300 << false << "";
    QTest::newRow("the code cut short") << char(0x54) + code.left(7) << 300 << false << "";
    QTest::newRow("the switch report ignored") << char(0x54) + code + char(0) << 300 << true << "";
}

void TestDeviceModels::switchReport()
{
    QFETCH(QByteArray, report);
    QFETCH(int, delayMs);
    QFETCH(bool, ignored);
    QFETCH(QString, reaction);

    FamilyDeviceOptions options;
    options.firmware.reEnumerationDelayMs = delayMs;
    options.firmware.ignoreSwitchReport = ignored;
    FamilyDevice device(options);
    QCOMPARE(describe(device.hidOutputReport(report)), reaction);
    // The device records a report even when it does not act on it, so the log tells what arrived,
    // not what was accepted.
    QCOMPARE(device.hidReports(), QList<QByteArray>{report});
    QCOMPARE(device.mode(), Mode::Firmware);
}

// A command report has 11 bytes: 4b, a little-endian word, the code, one more byte and a second
// word. Replies have the same layout, with the word read from memory or a result in place of the
// arguments.
void TestDeviceModels::commandReports_data()
{
    QTest::addColumn<QByteArrayList>("reports");
    QTest::addColumn<QString>("lastReply");

    // the memory starts with "LD firmware 3.1" and a zero byte
    QTest::newRow("read the word at 0") << QByteArrayList{hex("4b 00000000 08 00 00000000")} << "4b4c442066080000000000";
    // Addresses need not be aligned: reading at 1 gives 44 20 66 69, the text from its second
    // character on.
    QTest::newRow("read the word at 1") << QByteArrayList{hex("4b 01000000 08 00 00000000")} << "4b44206669080000000000";
    QTest::newRow("read the end of the text") << QByteArrayList{hex("4b 0c000000 08 00 00000000")} << "4b332e3100080000000000";
    QTest::newRow("read far past the memory") << QByteArrayList{hex("4b feffffff 08 00 00000000")} << "4b00000000080000000000";
    QTest::newRow("command 31 with arguments 513 and 7") << QByteArrayList{hex("4b 01020000 31 00 07000000")} << "4b00000000310003000000";
    QTest::newRow("command 32") << QByteArrayList{hex("4b 00000000 32 00 00000000")} << "4b00000000320003000000";
    QTest::newRow("command 33") << QByteArrayList{hex("4b 00000000 33 00 00000000")} << "4b00000000330003000000";
    // 0x10 + 0x20 = 0x30, returned in the second word.
    QTest::newRow("command 21 adds its arguments") << QByteArrayList{hex("4b 10000000 21 00 20000000")} << "4b00000000210030000000";
    QTest::newRow("an unknown code answers with the code") << QByteArrayList{hex("4b 00000000 55 00 00000000")} << "4b00000000550055000000";
    QTest::newRow("a written word gets no answer") << QByteArrayList{hex("4b 40000000 88 00 efbeadde")} << "";
    QTest::newRow("a written word reads back")
        << QByteArrayList{hex("4b 40000000 88 00 efbeadde"), hex("4b 40000000 08 00 00000000")} << "4befbeadde080000000000";
    // The memory ends after 0xff, so writing at 0xfe stores ef and be and loses the other two
    // bytes. Reading at 0xfc then gives 00 00 ef be.
    QTest::newRow("a word written across the end of the memory keeps what fits")
        << QByteArrayList{hex("4b fe000000 88 00 efbeadde"), hex("4b fc000000 08 00 00000000")} << "4b0000efbe080000000000";
    QTest::newRow("a command report of 10 bytes") << QByteArrayList{hex("4b 00000000 08 00 000000")} << "";
}

void TestDeviceModels::commandReports()
{
    QFETCH(QByteArrayList, reports);
    QFETCH(QString, lastReply);

    FamilyDevice device;
    Reaction reaction;
    // The reports go to one device, so a read sees what an earlier write stored. Only the last
    // reaction is kept for comparison.
    for (const QByteArray &report : reports)
        reaction = device.hidOutputReport(report);
    QCOMPARE(describe(reaction), lastReply);
}

// Each row turns on one behaviour and names just the labels it is about; messages not named are
// not checked. The last column says whether the complete image must be in flash afterwards.
void TestDeviceModels::faultKnobs_data()
{
    QTest::addColumn<FamilyDeviceOptions>("options");
    QTest::addColumn<QStringList>("expectations"); // "label -> reaction"
    QTest::addColumn<bool>("imageWritten");

    // 3572 is 3 * 1024 + 500, so block 3 is a short one.
    const QByteArray image = makeImage(3572, true, false); // blocks 0 to 3
    FamilyDeviceOptions plain;
    // Starting in the boot loader spares the rows the switch report and the restart.
    plain.initialMode = Mode::BootLoader;
    // Applies a change to a fresh copy of the plain options, so a fault set in one row cannot leak
    // into the next.
    const auto with = [&plain](auto change) {
        FamilyDeviceOptions options = plain;
        change(options.bootLoader);
        return options;
    };
    using Kind = BootMessage::Kind;

    QTest::newRow("no fault") << plain
        << QStringList{"handshake 1 -> 78", "handshake 2 -> ", "CHP -> d24348504c442d413100000078",
                       "block 3 -> a5", "end -> a5", "INF -> " + infoReply(image), "ZRST -> 78 +firmware@200"}
        << true;
    QTest::newRow("another chip model")
        << with([](BootLoaderOptions &o) { o.chipModel = "LD-B2"; })
        << QStringList{"CHP -> d24348504c442d423200000078"} << true;
    QTest::newRow("a reply delay and a reset delay")
        << with([](BootLoaderOptions &o) { o.replyDelayMs = 20; o.resetDelayMs = 50; })
        << QStringList{"VER -> 78@20", "block 0 -> a5@20", "ZRST -> 78@20 +firmware@50"} << true;
    // Silence lasts from the chosen message onwards, and the silent loader does not write either,
    // so the image is missing.
    QTest::newRow("silent from the first handshake")
        << with([](BootLoaderOptions &o) { o.faults.silentFrom = FaultPoint{Kind::Handshake}; })
        << QStringList{"handshake 1 -> ", "handshake 2 -> ", "VER -> ", "ZRST -> "} << false;
    QTest::newRow("silent from the chip-model query")
        << with([](BootLoaderOptions &o) { o.faults.silentFrom = FaultPoint{Kind::ChipModel}; })
        << QStringList{"KEY -> 78", "CHP -> ", "KSTA -> ", "ZRST -> "} << false;
    QTest::newRow("silent from block 2")
        << with([](BootLoaderOptions &o) { o.faults.silentFrom = FaultPoint{Kind::DataFrame, 2}; })
        << QStringList{"block 1 -> a5", "block 2 -> ", "end -> ", "ZRST -> "} << false;
    // Only block 2 is refused; later blocks and the end frame are still accepted, which leaves a
    // gap in the flash.
    QTest::newRow("0x03 for block 2")
        << with([](BootLoaderOptions &o) { o.faults.errorForBlock = 2; })
        << QStringList{"block 1 -> a5", "block 2 -> 03", "block 3 -> a5", "end -> a5"} << false;
    // The 13-byte chip reply splits into 4 + 4 + 4 + 1. The piece delay applies to the first piece
    // too, and to a reply of a single byte.
    QTest::newRow("replies in pieces of 4 bytes, 7 ms apart")
        << with([](BootLoaderOptions &o) { o.faults.replyPieceSize = 4; o.faults.pieceDelayMs = 7; })
        << QStringList{"VER -> 78@7", "CHP -> d2434850@7 4c442d41@7 31000000@7 78@7"} << true;
    // The reply delay is carried by the first piece alone; the second follows at once because no
    // piece delay is set.
    QTest::newRow("replies in pieces of 8 bytes after a reply delay")
        << with([](BootLoaderOptions &o) { o.faults.replyPieceSize = 8; o.replyDelayMs = 5; })
        << QStringList{"CHP -> d24348504c442d41@5 3100000078"} << true;
    QTest::newRow("a wrong image-info crc")
        << with([](BootLoaderOptions &o) { o.faults.wrongImageInfoCrc = true; })
        << QStringList{"INF -> " + infoReply(image, 1)} << true;
    // Ten bytes in pieces of four give 4 + 4 + 2. The sequence leaves out 03, because that value
    // is a reply. No 78 is sent, but the start still takes effect, as block 0 is accepted.
    QTest::newRow("a flood in place of the start-boot acknowledgement")
        << with([](BootLoaderOptions &o) { o.faults.flood = GarbageFlood{FaultPoint{Kind::StartBoot}, 10, 4, 3}; })
        << QStringList{"KSTA -> 00010204@3 05060708@3 090a@3", "block 0 -> a5"} << true;
    // With reply bytes allowed, 03 stays in the sequence, and the real a5 follows the garbage.
    QTest::newRow("a flood with reply bytes before the acknowledgement of block 1")
        << with([](BootLoaderOptions &o) {
               o.faults.flood = GarbageFlood{FaultPoint{Kind::DataFrame, 1}, 6, 6, 0, true, true};
           })
        << QStringList{"block 0 -> a5", "block 1 -> 000102030405 a5", "block 2 -> a5"} << true;
    // Block 1 is still acknowledged before the unplug. From then on the device is silent, even
    // though converse() does not confirm the event.
    QTest::newRow("unplugged after block 1")
        << with([](BootLoaderOptions &o) { o.faults.unplugAfterBlock = 1; })
        << QStringList{"block 1 -> a5 +unplug", "block 2 -> ", "ZRST -> "} << false;
    // The wait falls on the reply to KSTA, while the clock command before it answers at once.
    QTest::newRow("a slow erase")
        << with([](BootLoaderOptions &o) { o.faults.eraseDelayMs = 2500; })
        << QStringList{"<PWO -> 78", "KSTA -> 78@2500", "block 0 -> a5"} << true;
    FamilyDeviceOptions realistic = profiledDevice(DeviceProfile::Realistic, QStringLiteral("1"));
    realistic.initialMode = Mode::BootLoader;
    // a started KiB of programming costs a whole one: 1008 bytes 2 ms, 500 bytes and the
    // 16 bytes of the end frame 1 ms, each after the 1 ms turnaround
    QTest::newRow("the realistic profile") << realistic
        << QStringList{"VER -> 78@1", "KSTA -> 78@301", "block 0 -> a5@3", "block 3 -> a5@2", "end -> a5@2",
                       "ZRST -> 78@1 +firmware@500"}
        << true;
    // The same 200 ms pass after the reset, but the event is an unplug instead of a return to
    // firmware.
    QTest::newRow("leaves the bus after the reset")
        << with([](BootLoaderOptions &o) { o.afterReset = AfterReset::LeaveTheBus; })
        << QStringList{"INF -> " + infoReply(image), "ZRST -> 78 +unplug@200"} << true;
    QTest::newRow("every handshake acknowledged")
        << with([](BootLoaderOptions &o) { o.faults.ackEveryHandshake = true; })
        << QStringList{"handshake 2 -> 78", "handshake 3 -> 78", "VER -> 78"} << true;
}

void TestDeviceModels::faultKnobs()
{
    QFETCH(FamilyDeviceOptions, options);
    QFETCH(QStringList, expectations);
    QFETCH(bool, imageWritten);

    // Must be the same image as in the data function, because the expected INF replies were
    // computed from that one.
    const QByteArray image = makeImage(3572, true, false);
    FamilyDevice device(options);
    const QHash<QString, Reaction> reactions = converse(device, toolMessages(image));
    for (const QString &expectation : expectations) {
        const int arrow = expectation.indexOf(" -> ");
        const QString label = expectation.left(arrow);
        // A missing label would yield an empty reaction and so pass as silence; this check keeps a
        // mistyped label from matching a row that expects none.
        QVERIFY2(reactions.contains(label), qPrintable(label));
        QCOMPARE(label + " -> " + describe(reactions.value(label)), expectation);
    }
    // Compared with the flag in both directions, so a row also fails when a fault that should have
    // spoiled the image did not.
    QCOMPARE(device.flash().mid(0x8000, image.size()) == image, imageWritten);
}

void TestDeviceModels::floodGarbage_data()
{
    QTest::addColumn<bool>("withReplyBytes");
    QTest::newRow("garbage without reply bytes") << false;
    QTest::newRow("garbage with reply bytes") << true;
}

void TestDeviceModels::floodGarbage()
{
    QFETCH(bool, withReplyBytes);

    QByteArray flash = erased(kFlashSize);
    BootLoaderOptions options;
    // 100000 bytes in pieces of at most 4096 need 25 pieces, the last with 1696 bytes.
    options.faults.flood = GarbageFlood{FaultPoint{BootMessage::Kind::Handshake}, 100000, 4096};
    options.faults.flood->withReplyBytes = withReplyBytes;
    BootLoaderModel loader(&flash, options);

    // The handshake counts although garbage takes the place of its reply: the VER sent at the end
    // is answered.
    const Reaction reaction = loader.serialBytes(CmdHandshake);
    QByteArray all;
    for (const TimedBytes &piece : reaction.replies) {
        QVERIFY(piece.bytes.size() <= 4096);
        all += piece.bytes;
    }
    QCOMPARE(all.size(), 100000);
    // Without reply bytes, none of the three reply values may occur anywhere, or a reader could
    // take garbage for an answer. With them, the flood is long enough that each must occur.
    QCOMPARE(all.contains(ReplyAck), withReplyBytes);
    QCOMPARE(all.contains(ReplyBlockAck), withReplyBytes);
    QCOMPARE(all.contains(ReplyError), withReplyBytes);
    // the flood is sent once: the next handshake is simply acknowledged
    QCOMPARE(describe(loader.serialBytes(CmdBootVersion)), "78");
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceModels)
#include "test_device_models.moc"
