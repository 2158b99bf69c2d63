/*
 * Checks how fields are read from device replies, how they are compared with the image, and how
 * received bytes are bounded in the waiting buffer and in the attempt's log. Replies are raw bytes
 * at fixed offsets, so most tests are tables of hex input and expected value, including replies
 * cut short. The log tests pass one ReceivedLogCount along with one log text through all calls,
 * because the omitted total carries over from call to call.
 */
#include "upgrade/attempt_log.h"
#include "upgrade/receive_limits.h"
#include "upgrade/reply_fields.h"
#include "support/wire_oracle.h"

#include <QtTest>

namespace {

// a 64-byte image whose model field (bytes 16 to 23) is `model`
QByteArray imageWithModel(const QByteArray &model)
{
    // The model has to be exactly eight bytes, or the replacement changes the image size. The
    // filler is not zero, so text read past the field would show.
    QByteArray image(64, '\x5a');
    image.replace(16, 8, model);
    return image;
}

// a 13-byte chip-model reply carrying `model` in bytes 4 to 11
QByteArray replyWithModel(const QByteArray &model)
{
    // Four bytes of head, eight of model and one at the end make the 13.
    return QByteArray::fromHex("d2434850") + model + QByteArray::fromHex("78");
}

} // namespace

class TestReplyFields : public QObject
{
    Q_OBJECT

private slots:
    void chipModelText_data();
    void chipModelText();
    void chipModelMatches_data();
    void chipModelMatches();
    void mismatchTextShowsBothModels();
    void imageInfoFields_data();
    void imageInfoFields();
    void imageInfoMatches_data();
    void imageInfoMatches();
    void waitingBufferKeepsItsHead();
    void normalAttemptIsLoggedInFull();
    void floodIsCountedOnOneMarkerLine();
};

void TestReplyFields::chipModelText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero-padded") << QByteArray::fromHex("4131000000000000") << "A1";
    // A model that fills the field has no terminator, so reading has to stop at the eighth byte.
    QTest::newRow("no zero byte: all eight") << QByteArray("R4KB1xyz") << "R4KB1xyz";
    QTest::newRow("zero first") << QByteArray::fromHex("0041414141414141") << "";
    QTest::newRow("bytes after the first zero") << QByteArray::fromHex("4100420000000000") << "A";
    // The literal is split because \xaf followed directly by A would be read as one longer hex
    // escape. The length of 8 is given since the text contains zero bytes: three for the first
    // character, one for A, four of padding.
    QTest::newRow("UTF-8") << QByteArray("\xe8\x8a\xaf" "A\0\0\0\0", 8) << QString::fromUtf8("芯A");
}

void TestReplyFields::chipModelText()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QCOMPARE(::chipModelText(field), text);
}

void TestReplyFields::chipModelMatches_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<bool>("matches");
    const QByteArray model = QByteArray::fromHex("5234414b00000000");
    QTest::newRow("same model") << replyWithModel(model) << model << true;
    QTest::newRow("bytes 0-3 and 12 on are not compared")
        << QByteArray::fromHex("ffffffff") + model + QByteArray::fromHex("0000000000") << model << true;
    QTest::newRow("last byte differs")
        << replyWithModel(QByteArray::fromHex("5234414b00000001")) << model << false;
    // The comparison covers all eight raw bytes, so two models can differ although chipModelText
    // shows the same text for both, here R4AK.
    QTest::newRow("differs only after a zero byte")
        << replyWithModel(QByteArray::fromHex("5234414b00420000")) << model << false;
    QTest::newRow("zero byte against a space")
        << replyWithModel(QByteArray::fromHex("5234414b20000000")) << model << false;
}

void TestReplyFields::chipModelMatches()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, model);
    QFETCH(bool, matches);
    // The reply holds the model at offset 4 and the image at offset 16; the :: reaches past the
    // test method of the same name.
    QCOMPARE(::chipModelMatches(reply, imageWithModel(model)), matches);
}

void TestReplyFields::mismatchTextShowsBothModels()
{
    const QByteArray image = imageWithModel(QByteArray::fromHex("4131000000000000"));
    const QByteArray reply = replyWithModel(QByteArray::fromHex("4132000000000000"));
    // The image's model comes first, then the one the device reported.
    QCOMPARE(chipModelMismatchText(reply, image),
             QString::fromUtf8("bin文件与芯片型号对应关系错误:  A1   A2"));
}

void TestReplyFields::imageInfoFields_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("crc");
    // Length is in bytes 1 to 4 and CRC in bytes 5 to 8: 00 80 03 00 gives 0x38000, and 88 77 2d
    // 2d gives 0x2d2d7788.
    QTest::newRow("whole reply, little-endian")
        << QByteArray::fromHex("780080030088772d2d") << 0x38000u << 0x2d2d7788u;
    QTest::newRow("bytes after offset 8 are ignored")
        << QByteArray::fromHex("7801020304050607080909") << 0x04030201u << 0x08070605u;
    QTest::newRow("status byte only") << QByteArray::fromHex("78") << 0u << 0u;
    // In a short reply each byte enters at the top and moves the earlier ones down by eight bits:
    // 34 gives 0x34000000, then 12 gives 0x12340000. The missing bytes leave zeros at the low end.
    QTest::newRow("two length bytes shifted up") << QByteArray::fromHex("783412") << 0x12340000u << 0u;
    QTest::newRow("one CRC byte shifted up")
        << QByteArray::fromHex("780080030011") << 0x38000u << 0x11000000u;
    QTest::newRow("three CRC bytes shifted up")
        << QByteArray::fromHex("7800800300112233") << 0x38000u << 0x33221100u;
}

void TestReplyFields::imageInfoFields()
{
    QFETCH(QByteArray, reply);
    QFETCH(quint32, length);
    QFETCH(quint32, crc);
    const ImageInfoFields fields = ::imageInfoFields(reply);
    QCOMPARE(fields.length, length);
    QCOMPARE(fields.crc, crc);
}

void TestReplyFields::imageInfoMatches_data()
{
    QTest::addColumn<int>("lengthDelta");
    QTest::addColumn<quint32>("crcFlip");
    QTest::addColumn<bool>("matches");
    // The delta is added to the true length and the flip is XORed into the true CRC, so each
    // failing row spoils one field only.
    QTest::newRow("length and CRC of the image") << 0 << 0u << true;
    QTest::newRow("right length, wrong CRC") << 0 << 1u << false;
    QTest::newRow("right CRC, length one short") << -1 << 0u << false;
}

void TestReplyFields::imageInfoMatches()
{
    QFETCH(int, lengthDelta);
    QFETCH(quint32, crcFlip);
    QFETCH(bool, matches);
    QByteArray image(5000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    const QByteArray reply = QByteArray::fromHex("78") + le32(quint32(image.size() + lengthDelta))
        + le32(crcOracle(image) ^ crcFlip);
    QCOMPARE(::imageInfoMatches(::imageInfoFields(reply), image), matches);
}

void TestReplyFields::waitingBufferKeepsItsHead()
{
    QByteArray reply = QByteArray::fromHex("d2434850413100000000000078");
    limitWaitingBuffer(reply);
    QCOMPARE(reply, QByteArray::fromHex("d2434850413100000000000078"));

    // Eleven distinct bytes of head come before the filler, so a cut at the wrong end would lose
    // them.
    QByteArray flood = QByteArray::fromHex("0011223344556677889900")
        + QByteArray(3 * kKeptReceiveBytes, '\x55');
    limitWaitingBuffer(flood);
    QCOMPARE(flood.size(), kKeptReceiveBytes);
    // the fields read from the start of the buffer stay where they were
    QVERIFY(flood.startsWith(QByteArray::fromHex("0011223344556677889900")));
}

// the log of a 2 MiB image that never got its handshake acknowledged at first: every data
// frame and every handshake line, and the replies still logged in full after all of it, since
// only received bytes count towards the bound
void TestReplyFields::normalAttemptIsLoggedInFull()
{
    QString log;
    ReceivedLogCount count;
    for (int i = 0; i < 1001; ++i)
        appendSentLine(log, QByteArray::fromHex("1e4e514d"));
    // The size of a full data frame: 6 bytes of header, 1024 of payload, 4 of CRC. 2048 of them
    // make the 2 MiB.
    const QByteArray frame(1034, '\xe4');
    for (int block = 0; block < 2048; ++block) {
        appendSentLine(log, frame);
        appendReceivedLine(log, count, QByteArray::fromHex("a5"), 1);
    }
    // Makes sure that the text really is past the limit, as otherwise the checks below would prove
    // nothing.
    QVERIFY(log.size() > kLogTextLimit);
    const QByteArray info = QByteArray::fromHex("780080030088772d2d0000000078");
    appendReceivedLine(log, count, info, info.size());
    QVERIFY(log.endsWith(QStringLiteral("IN:  78 00 80 03 00 88 77 2d 2d 00 00 00 00 78\n")));
    QCOMPARE(log.count(QStringLiteral("IN:  a5\n")), 2048);
    QVERIFY(!log.contains(QStringLiteral("not logged")));
}

// a flood, then a command and more bytes: one marker per attempt, where the bytes were first
// left out, with the total
void TestReplyFields::floodIsCountedOnOneMarkerLine()
{
    const QByteArray chunk(64 * 1024, '\x55');
    QString log = hexLine(kOutPrefix, QByteArray::fromHex("d2434850"));
    ReceivedLogCount count;
    qint64 sent = 0;
    int calls = 0;
    // 16 MiB in 64 KiB chunks makes 256 calls.
    for (; sent < 16 * 1024 * 1024; sent += chunk.size(), ++calls)
        appendReceivedLine(log, count, chunk, chunk.size());

    // The marker for all bytes sent is at least as long as the real one, whose number is no
    // larger. The 20 spare characters cover the OUT line at the top, which takes 18.
    QVERIFY2(log.size() <= kLogTextLimit + omittedBytesLine(sent).size() + 20,
             qPrintable(QString("log of %1 characters").arg(log.size())));
    QVERIFY(log.startsWith(QStringLiteral("OUT:  d2 43 48 50\nIN:  55 55")));
    const int logged = log.count(QStringLiteral("IN:  55"));
    QVERIFY(logged > 0 && logged < calls);
    QCOMPARE(log.count(QStringLiteral("not logged")), 1);
    // Holds because a chunk is either logged whole or left out whole.
    const qint64 omitted = qint64(calls - logged) * chunk.size();
    QVERIFY(log.endsWith(omittedBytesLine(omitted)));

    // a command sent in between: later bytes are added to the same marker
    appendSentLine(log, QByteArray::fromHex("2d2900100e15006000bc"));
    // The last argument is the number of bytes received, so only 3 of the chunk count, and with
    // the single byte after it the total grows by 4.
    appendReceivedLine(log, count, chunk, 3);
    appendReceivedLine(log, count, QByteArray::fromHex("a5"), 1);
    QCOMPARE(log.count(QStringLiteral("not logged")), 1);
    // The marker is rewritten where it stands, ahead of the later command, and not moved to the
    // end.
    QVERIFY(log.endsWith(omittedBytesLine(omitted + 4) + QStringLiteral("OUT:  2d 29 00 10 0e 15 00 60 00 bc\n")));
}

QTEST_APPLESS_MAIN(TestReplyFields)
#include "test_reply_fields.moc"
