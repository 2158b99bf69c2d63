/*
 * Checks examineReply, which takes the received bytes and the state of an attempt and returns what
 * to do next. A table drives it: a row gives the step, the buffer, the kind of image and the block
 * index, then the expected bytes to send, next step, timer period, label and whether the buffer is
 * used up. The answer is a plain value, so nothing is sent, no timer runs and no application
 * object is needed. A second test counts how often the image-info setting is queried.
 */
#include "upgrade/step_rules.h"
#include "support/wire_oracle.h"

#include <QtTest>


namespace {

// Stands for an action without a timer period. The periods in the table are 1 ms or more, so -1
// can't be taken for one.
constexpr int kNoRestart = -1;


// two blocks: 2048 bytes of model "R4KA"; byte 15 marks a boot-region image
QByteArray image(bool boot)
{
    QByteArray bytes(2048, '\0');
    // Bytes from 32 on count up and wrap at 256; the first 32 stay zero apart from the two fields
    // set below.
    for (int i = 32; i < bytes.size(); ++i)
        bytes[i] = char(i);
    // The mark is the character '1' or '0', not the number.
    bytes[15] = boot ? '1' : '0';
    // Eight bytes replace eight, "R4KA" and four zeros, so the size stays 2048.
    bytes.replace(16, 8, QByteArray::fromHex("52344b4100000000"));
    return bytes;
}

// A reply that fits the given image: the ack byte 78, the size and the CRC. crcFlip is XORed into
// the CRC, so 0 leaves it right and any other value makes it wrong.
QByteArray infoReply(const QByteArray &image, quint32 crcFlip = 0)
{
    return QByteArray::fromHex("78") + le32(quint32(image.size()))
        + le32(crcOracle(image) ^ crcFlip);
}

// 13 bytes: the four of the command, the model "R4KA" filled up with zeros to eight, and the ack.
const QByteArray kModelReply = QByteArray::fromHex("d243485052344b410000000078");

} // namespace

class TestStepRules : public QObject
{
    Q_OBJECT

private slots:
    void stepTable_data();
    void stepTable();
    void imageInfoSettingIsAskedOnlyWhenItMatters();
};

void TestStepRules::stepTable_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("boot");
    QTest::addColumn<bool>("infoWanted");
    QTest::addColumn<int>("blockIndex");
    QTest::addColumn<QByteArray>("sentStart"); // the first bytes sent; empty: nothing sent
    QTest::addColumn<int>("sentSize");
    QTest::addColumn<int>("nextStep");
    QTest::addColumn<int>("periodMs");          // kNoRestart: the timer runs on
    QTest::addColumn<QString>("label");         // null: unchanged
    QTest::addColumn<bool>("consumed");

    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    const auto text = [](const char *utf8) { return QString::fromUtf8(utf8); };
    // A null label means "unchanged"; stepTable() tells it from a real label with isNull().
    const QString same;
    const QByteArray none;
    const QByteArray garbage = hex("00115566");

    // The ack needn't come first: here 1e stands before it, while the next row has the ack alone.
    QTest::newRow("handshake ack, ordinary image: chip model")
        << 1 << hex("1e78") << false << true << 0 << hex("d2434850") << 4 << 4 << 1000
        << text("获取芯片型号") << true;
    QTest::newRow("handshake ack, boot image: boot version")
        << 1 << hex("78") << true << true << 0 << hex("f0564552") << 4 << 2 << 1000
        << text("获取boot 版本号") << true;
    QTest::newRow("handshake without ack waits")
        << 1 << garbage << false << true << 0 << none << 0 << 1 << kNoRestart << same << false;
    QTest::newRow("boot version ack: key state")
        << 2 << hex("0178") << true << true << 0 << hex("f04b4559") << 4 << 3 << 1000
        << text("获取key状态") << true;
    QTest::newRow("key state ack: chip model")
        << 3 << hex("78") << true << true << 0 << hex("d2434850") << 4 << 4 << 1000
        << text("获取ChipID") << true;
    // 11 bytes and an ack make 12, one short of the full 13, so the 78 at the end must not be
    // taken for the end of the reply.
    QTest::newRow("12 bytes of chip model wait, even with an ack")
        << 4 << kModelReply.left(11) + hex("78") << false << true << 0 << none << 0 << 4
        << kNoRestart << same << false;
    QTest::newRow("matching chip model: set parameters")
        << 4 << kModelReply << false << true << 0 << hex("2d2900100e15006000bc") << 10 << 5 << 1000
        << text("设置参数") << true;
    // The reply names R4KL while the image is for R4KA. Nothing is sent and the step stays 4, so
    // that the failure is counted against the chip model step; the period of 1 ms makes the timer
    // run out almost at once.
    QTest::newRow("other chip model: verdict in 1 ms")
        << 4 << hex("d243485052344b4c0000000078") << false << true << 0 << none << 0 << 4 << 1
        << text("bin文件与芯片型号对应关系错误:  R4KA   R4KL") << true;
    QTest::newRow("set parameters ack: switch clock")
        << 5 << hex("78") << false << true << 0 << hex("3c50574f") << 4 << 6 << 1000
        << text("切换时钟") << true;
    QTest::newRow("switch clock ack: start boot, 6 s")
        << 6 << hex("78") << false << true << 0 << hex("4b535441") << 4 << 7 << 6000
        << text("开始boot") << true;
    QTest::newRow("start boot ack: block 0")
        << 7 << hex("78") << false << true << 0 << hex("69f023100000") << 1018 << 8 << 1000
        << same << true;
    // The frames of a boot image differ from the ordinary ones in the fifth byte, which has 0x80
    // added: 80 against 00 here, 84 against 04 in block 1, and 80 against 00 in the end frame.
    QTest::newRow("start boot ack: block 0 of a boot image")
        << 7 << hex("78") << true << true << 0 << hex("69f023108000") << 1018 << 8 << 1000
        << same << true;
    QTest::newRow("block ack: block 1")
        << 8 << hex("a5") << false << true << 1 << hex("6900e4000400") << 1034 << 8 << 1000
        << same << true;
    QTest::newRow("block ack beside an error byte counts")
        << 8 << hex("03a5") << true << true << 1 << hex("6900e4008400") << 1034 << 8 << 1000
        << same << true;
    // blockIndex is the next block to send. With a blockTotal of 2, index 1 still gives a block,
    // while index 2 means that both are out and the end frame follows.
    QTest::newRow("last block ack: end frame on the running period")
        << 8 << hex("a5") << false << true << 2 << hex("6910e0000000") << 26 << 9 << kNoRestart
        << same << true;
    QTest::newRow("end frame of a boot image")
        << 8 << hex("a5") << true << true << 2 << hex("6910e0008000") << 26 << 9 << kNoRestart
        << same << true;
    // A rejected block changes the label and nothing else: step, buffer and running timer stay,
    // and no verdict is due yet.
    QTest::newRow("block rejected, ordinary image")
        << 8 << hex("03") << false << true << 1 << none << 0 << 8 << kNoRestart
        << text("烧录错误,请联系技术人员") << false;
    QTest::newRow("block rejected, boot image")
        << 8 << hex("0003") << true << true << 1 << none << 0 << 8 << kNoRestart
        << text("芯片可能不存在boot") << false;
    QTest::newRow("end frame ack: stop")
        << 9 << hex("a5") << false << true << 2 << hex("96535450") << 4 << 10 << 1000
        << text("停止boot") << true;
    // The same 03 that changes the label in step 8 has no effect here.
    QTest::newRow("error byte after the end frame is ignored")
        << 9 << hex("03") << false << true << 2 << none << 0 << 9 << kNoRestart << same << false;
    QTest::newRow("stop ack, boot image, info wanted: image info")
        << 10 << hex("78") << true << true << 2 << hex("f0494e46") << 4 << 11 << 1000
        << text("获取INF") << true;
    QTest::newRow("stop ack, boot image, info not wanted: reset")
        << 10 << hex("78") << true << false << 2 << hex("5a525354") << 4 << 12 << 1000
        << text("RESET") << true;
    QTest::newRow("stop ack, ordinary image, info wanted: reset")
        << 10 << hex("78") << false << true << 2 << hex("5a525354") << 4 << 12 << 1000
        << text("RESET") << true;
    QTest::newRow("image info matches: reset")
        << 11 << infoReply(image(true)) << true << true << 2 << hex("5a525354") << 4 << 12 << 1000
        << same << true;
    // 0x100 turns over a single bit of the CRC. Ack and size are still right, so this row passes
    // only if the CRC itself is compared.
    QTest::newRow("image info with a wrong CRC waits")
        << 11 << infoReply(image(true), 0x100) << true << true << 2 << none << 0 << 11 << kNoRestart
        << same << false;
    // The first byte is replaced, not removed, so size and CRC keep their places and the ack alone
    // is lacking.
    QTest::newRow("image info fields without an ack wait")
        << 11 << hex("00") + infoReply(image(true)).mid(1) << true << true << 2 << none << 0 << 11
        << kNoRestart << same << false;
    // the timer is armed by the attempt with its timing's verdict delay
    QTest::newRow("reset ack: done")
        << 12 << hex("78") << false << true << 2 << none << 0 << 13 << kNoRestart << same << true;
    QTest::newRow("bytes during the port search are dropped")
        << 0 << hex("78a5") << false << true << 0 << none << 0 << 0 << kNoRestart << same << true;
    QTest::newRow("bytes after success are dropped")
        << 13 << hex("78") << false << true << 2 << none << 0 << 13 << kNoRestart << same << true;
}

void TestStepRules::stepTable()
{
    QFETCH(int, step);
    QFETCH(QByteArray, buffer);
    QFETCH(bool, boot);
    QFETCH(bool, infoWanted);
    QFETCH(int, blockIndex);
    QFETCH(QByteArray, sentStart);
    QFETCH(int, sentSize);
    QFETCH(int, nextStep);
    QFETCH(int, periodMs);
    QFETCH(QString, label);
    QFETCH(bool, consumed);

    ReplyContext context;
    context.step = step;
    context.blockIndex = blockIndex;
    context.blockTotal = 2;
    context.bootImage = boot;
    context.image = image(boot);
    context.imageInfoWanted = [infoWanted] { return infoWanted; };

    const ReplyAction action = examineReply(buffer, context);
    // An empty sentStart compares nothing here, so the size check below is what proves that
    // nothing was sent.
    QCOMPARE(action.send.left(sentStart.size()).toHex(' '), sentStart.toHex(' '));
    QCOMPARE(action.send.size(), sentSize);
    // The end frame has 26 bytes and must not count as a data frame; the block frames have 1018
    // and 1034.
    QCOMPARE(action.sendsDataFrame, sentSize > 26);
    QCOMPARE(action.step, nextStep);
    QCOMPARE(action.timerPeriod ? int(action.timerPeriod->count()) : kNoRestart, periodMs);
    QCOMPARE(action.label.has_value(), !label.isNull());
    if (action.label)
        QCOMPARE(*action.label, label);
    QCOMPARE(action.consumesBuffer, consumed);
    // A verdict is due in one case of the table: the reset acknowledged, from step 12 to 13. A
    // wrong chip model doesn't set it, as that verdict is left to the timer.
    QCOMPARE(action.verdictDue, step == 12 && nextStep == 13);
}

void TestStepRules::imageInfoSettingIsAskedOnlyWhenItMatters()
{
    int asked = 0;
    ReplyContext context;
    context.step = 10;
    context.image = image(false);
    // Counts the queries and always says yes, so a query made too early shows in the number.
    context.imageInfoWanted = [&asked] { ++asked; return true; };

    examineReply(QByteArray::fromHex("78"), context);
    QCOMPARE(asked, 0); // an ordinary image never makes the query

    context.bootImage = true;
    examineReply(QByteArray::fromHex("00"), context);
    QCOMPARE(asked, 0); // still waiting for the stop acknowledgement
    // The next step is only in the returned action, which is dropped here. The context therefore
    // stays at step 10, and the same ack can be examined twice.
    examineReply(QByteArray::fromHex("78"), context);
    examineReply(QByteArray::fromHex("78"), context);
    QCOMPARE(asked, 2); // afresh at every acknowledgement
}

QTEST_APPLESS_MAIN(TestStepRules)
#include "test_step_rules.moc"
