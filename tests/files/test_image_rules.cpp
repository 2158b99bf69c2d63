#include "files/image_rules.h"

#include <QtTest>

Q_DECLARE_METATYPE(ImageFileVerdict)

char *toString(ImageFileVerdict verdict)
{
    switch (verdict) {
    case ImageFileVerdict::Accepted: return qstrdup("Accepted");
    case ImageFileVerdict::Empty: return qstrdup("Empty");
    case ImageFileVerdict::TooLarge: return qstrdup("TooLarge");
    case ImageFileVerdict::SizeFieldWrong: return qstrdup("SizeFieldWrong");
    }
    return qstrdup("?");
}

namespace {

// the first 32 bytes of an image: header with the boot flag, then the size field
QByteArray imageHead(quint32 declaredSize, char bootFlag = 0)
{
    QByteArray head(32, '\x5a');
    head[15] = bootFlag;
    head[28] = char(declaredSize & 0xff);
    head[29] = char(declaredSize >> 8 & 0xff);
    head[30] = char(declaredSize >> 16 & 0xff);
    head[31] = char(declaredSize >> 24 & 0xff);
    return head;
}

constexpr qint64 kGiB = qint64(1) << 30;

} // namespace

class ImageRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void declaredSize_data();
    void declaredSize();
    void bootFlag_data();
    void bootFlag();
    void verdict_data();
    void verdict();
    void fill_data();
    void fill();
    void blocks_data();
    void blocks();
};

void ImageRulesTest::declaredSize_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("present");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("88 13 00 00 reads as 5000") << imageHead(5000) << true << 5000u;
    QTest::newRow("00 00 13 88 reads as 0x88130000")
        << QByteArray(28, 0) + QByteArray::fromHex("00001388") << true << 0x88130000u;
    QTest::newRow("bytes with the top bit set do not spread their sign")
        << QByteArray(28, 0) + QByteArray::fromHex("ff80fffe") << true << 0xfeff80ffu;
    QTest::newRow("bytes after offset 31 are ignored")
        << imageHead(40) + QByteArray(8, '\x01') << true << 40u;
    QTest::newRow("31 bytes have no size field") << imageHead(31).left(31) << false << 0u;
    QTest::newRow("empty image has no size field") << QByteArray() << false << 0u;
}

void ImageRulesTest::declaredSize()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, present);
    QFETCH(quint32, expected);

    const std::optional<quint32> declared = declaredImageSize(image);
    QCOMPARE(declared.has_value(), present);
    if (present)
        QCOMPARE(*declared, expected);
}

void ImageRulesTest::bootFlag_data()
{
    // the bytes of a longer buffer follow every image here, so a read of byte 15 from a
    // shorter image would find the '1' behind its end
    static const char buffer[] = "0123456789abcde1xyz";

    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("boot");

    QTest::newRow("'1' at byte 15") << QByteArray::fromRawData(buffer, 19) << true;
    QTest::newRow("'1' as the last of 16 bytes") << QByteArray::fromRawData(buffer, 16) << true;
    QTest::newRow("15 bytes: byte 15 is never read") << QByteArray::fromRawData(buffer, 15) << false;
    QTest::newRow("empty image") << QByteArray::fromRawData(buffer, 0) << false;
    QTest::newRow("0x01 is not '1'") << imageHead(32, '\x01') << false;
    QTest::newRow("'1' elsewhere only") << QByteArray(15, '1') + '0' + QByteArray(16, '1') << false;
}

void ImageRulesTest::bootFlag()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, boot);
    QCOMPARE(isBootImage(image), boot);
}

void ImageRulesTest::verdict_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<ImageFileVerdict>("expected");

    using V = ImageFileVerdict;
    QTest::newRow("5000 bytes declaring 88 13 00 00") << imageHead(5000) << qint64(5000) << V::Accepted;
    QTest::newRow("5000 bytes declaring 00 00 13 88")
        << imageHead(0x88130000u) << qint64(5000) << V::SizeFieldWrong;
    QTest::newRow("32 bytes declaring 32") << imageHead(32) << qint64(32) << V::Accepted;
    QTest::newRow("31 bytes whose partial field reads as 31")
        << imageHead(31).left(31) << qint64(31) << V::SizeFieldWrong;
    QTest::newRow("1 byte") << QByteArray(1, '\x01') << qint64(1) << V::SizeFieldWrong;
    QTest::newRow("empty file") << QByteArray() << qint64(0) << V::Empty;

    // blocks are written from address 0 or 0x8000 and addressed with 24 bits
    QTest::newRow("ordinary image reaching 0xffffff")
        << imageHead(0x1000000) << qint64(0x1000000) << V::Accepted;
    QTest::newRow("ordinary image one byte past 0xffffff")
        << imageHead(0x1000001) << qint64(0x1000001) << V::TooLarge;
    QTest::newRow("boot image reaching 0xffffff from 0x8000")
        << imageHead(0xff8000, '1') << qint64(0xff8000) << V::Accepted;
    QTest::newRow("boot image one byte past 0xffffff from 0x8000")
        << imageHead(0xff8001, '1') << qint64(0xff8001) << V::TooLarge;
    QTest::newRow("3 GiB file declaring its size")
        << imageHead(quint32(3 * kGiB)) << 3 * kGiB << V::TooLarge;
    QTest::newRow("file past 4 GiB whose size field matches modulo 2^32")
        << imageHead(5000) << 4 * kGiB + 5000 << V::TooLarge;
}

void ImageRulesTest::verdict()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, fileSize);
    QFETCH(ImageFileVerdict, expected);
    QCOMPARE(checkImageFile(head, fileSize), expected);
}

void ImageRulesTest::fill_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("boot");
    QTest::addColumn<int>("filledSize");

    QTest::newRow("5000-byte ordinary image") << 5000 << false << 0x40000;
    QTest::newRow("5000-byte boot image") << 5000 << true << 0x38000;
    QTest::newRow("empty ordinary image") << 0 << false << 0x40000;
    QTest::newRow("ordinary image of exactly 256 KiB") << 0x40000 << false << 0x40000;
    QTest::newRow("boot image of exactly 224 KiB") << 0x38000 << true << 0x38000;
    QTest::newRow("boot image larger than its region") << 0x38001 << true << 0x38001;
    QTest::newRow("300000-byte image is not cut") << 300000 << false << 300000;
}

void ImageRulesTest::fill()
{
    QFETCH(int, size);
    QFETCH(bool, boot);
    QFETCH(int, filledSize);

    QByteArray original(size, '\0');
    for (int i = 0; i < size; ++i)
        original[i] = char(i % 251);

    QByteArray image = original;
    fillToRegionSize(image, boot);

    QCOMPARE(image.size(), filledSize);
    QVERIFY(image.startsWith(original));
    QCOMPARE(image.mid(size), QByteArray(filledSize - size, '\xff'));
}

void ImageRulesTest::blocks_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("blocks");

    QTest::newRow("5000 bytes: last block holds 904") << qint64(5000) << 5;
    QTest::newRow("filled ordinary image") << qint64(0x40000) << 256;
    QTest::newRow("filled boot image") << qint64(0x38000) << 224;
    QTest::newRow("300000 bytes") << qint64(300000) << 293;
    QTest::newRow("exactly 1024 bytes") << qint64(1024) << 1;
    QTest::newRow("1025 bytes") << qint64(1025) << 2;
    QTest::newRow("200 bytes") << qint64(200) << 1;
    QTest::newRow("the whole 24-bit space") << qint64(0x1000000) << 16384;
    QTest::newRow("nothing") << qint64(0) << 0;
}

void ImageRulesTest::blocks()
{
    QFETCH(qint64, length);
    QFETCH(int, blocks);
    QCOMPARE(blockCount(length), blocks);
}

QTEST_GUILESS_MAIN(ImageRulesTest)
#include "test_image_rules.moc"
