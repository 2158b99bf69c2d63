/*
 * Checks the bytes that buildDataFrame, buildEndFrame and frameCrc32 produce against fixed tables
 * and against crcOracle. An image travels in two parts: its first 16 bytes go in the end frame,
 * and the bytes from offset 16 on go in data frames cut at 1024-byte borders. The tables pin
 * single frames; a sweep over many sizes then decodes each header and marks the bytes it carries,
 * so that gaps, repeats and wrong addresses show up.
 */
#include "upgrade/frames.h"
#include "support/wire_oracle.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

static quint32 readLe32(const QByteArray &bytes, int at)
{
    // The highest byte goes in first and the later ones push it up, so 88 77 2d 2d reads as
    // 0x2d2d7788. Without the quint8 cast a signed char such as 0x88 would widen to 0xFFFFFF88 and
    // set all the upper bits.
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// the frame without its last four bytes must have those four bytes as its CRC
static void verifyTrailingCrc(const QByteArray &frame)
{
    // A failed check returns from this helper only and the calling test runs on, so both callers
    // make it their last step. The size check also keeps the read below from starting at a
    // negative index.
    QVERIFY2(frame.size() >= 4, qPrintable(QString("frame of %1 bytes").arg(frame.size())));
    const QByteArray covered = frame.left(frame.size() - 4);
    QCOMPARE(readLe32(frame, frame.size() - 4), crcOracle(covered));
}

// bytes that differ from block to block and from offset to offset
static QByteArray randomImage(int size, quint32 seed = 7)
{
    // The seed is fixed, so a failing image comes out the same on the next run.
    QRandomGenerator generator(seed);
    QByteArray image(size, Qt::Uninitialized);
    for (char &byte : image)
        byte = char(generator.generate() & 0xFF);
    return image;
}

// an image whose heap buffer ends exactly at its last byte, so an over-read leaves it
class ExactImage
{
public:
    // A QByteArray that owns its data keeps a zero byte after it, which would hide a read one byte
    // too far. The vector is built from the range without that spare byte.
    explicit ExactImage(const QByteArray &content)
        : storage(content.cbegin(), content.cend())
    {
    }
    // No copy is made: the result points into storage and is valid only while this object lives,
    // so the tests hold the ExactImage in a named local.
    QByteArray bytes() const { return QByteArray::fromRawData(storage.data(), int(storage.size())); }

private:
    std::vector<char> storage;
};

class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void crcOfKnownInputs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("length");
        QTest::addColumn<quint32>("crc");

        // The register starts at zero and is not inverted at the end; the usual CRC-32 of the same
        // nine digits is 0xCBF43926.
        QTest::newRow("check value over 123456789") << QByteArray("123456789") << 9 << 0x2DFD2D88u;
        QTest::newRow("zero bytes") << QByteArray("123456789") << 0 << 0u;
        // The buffer does hold nine bytes, so the zero comes from the length alone.
        QTest::newRow("a negative length") << QByteArray("123456789") << -1 << 0u;
        // INT_MIN has no positive counterpart in an int, so code that negates the length or counts
        // it down would go wrong here.
        QTest::newRow("a large negative length") << QByteArray("123456789") << int(INT_MIN) << 0u;
        QTest::newRow("a single zero byte keeps the register at zero") << QByteArray(1, '\0') << 1 << 0u;
    }

    void crcOfKnownInputs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, length);
        QFETCH(quint32, crc);
        QCOMPARE(frameCrc32(bytes.constData(), length), crc);
    }

    void crcMatchesZlibOverRandomBuffers()
    {
        QRandomGenerator generator(2024);
        std::vector<int> lengths;
        // Every short length is tried, so each remainder left by a word-wise or table-wise loop
        // occurs; the longer ones sit on and around powers of two.
        for (int n = 1; n <= 300; ++n)
            lengths.push_back(n);
        for (int n : {1023, 1024, 1025, 4096, 65537, 262144})
            lengths.push_back(n);

        for (int n : lengths) {
            const ExactImage buffer(randomImage(n, generator.generate()));
            const QByteArray bytes = buffer.bytes();
            QVERIFY2(frameCrc32(bytes.constData(), n) == crcOracle(bytes),
                     qPrintable(QString("differs from zlib over %1 bytes").arg(n)));
        }
    }

    void dataFrameLayout_data()
    {
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<int>("regionCode");
        QTest::addColumn<uint>("baseAddress");
        QTest::addColumn<uint>("block");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("payloadOffset");
        QTest::addColumn<int>("payloadLength");
        QTest::addColumn<int>("frameLength");

        const int large = 40000;  // 39 blocks, the last one short
        // Bytes 1 and 2 hold the payload length in their low 13 bits, bytes 3 to 5 the address,
        // low byte first. Here 1008 is 0x3f0, giving f0 and 03; the top three bits of byte 2 add
        // region code 1 as 0x20, giving 23. The address is 16 because the end frame carries the
        // bytes before it.
        QTest::newRow("block 0 of a large image")
            << large << 1 << 0u << 0u << QByteArray::fromHex("69f023100000") << 16 << 1008 << 1018;
        // A block that opens no region has all three top bits set: 0x04 for the length of 1024
        // plus 0xe0 gives e4.
        QTest::newRow("block 1 of a large image")
            << large << 1 << 0u << 1u << QByteArray::fromHex("6900e4000400") << 1024 << 1024 << 1034;
        QTest::newRow("block 31 of a large image")
            << large << 1 << 0u << 31u << QByteArray::fromHex("6900e4007c00") << 31744 << 1024 << 1034;
        // Region code 1 spans 32 blocks, so block 32 carries the code again (0x04 + 0x20 = 24)
        // while blocks 31 and 33 carry e4.
        QTest::newRow("block 32 opens a region")
            << large << 1 << 0u << 32u << QByteArray::fromHex("690024008000") << 32768 << 1024 << 1034;
        QTest::newRow("block 33 of a large image")
            << large << 1 << 0u << 33u << QByteArray::fromHex("6900e4008400") << 33792 << 1024 << 1034;
        QTest::newRow("block 0 of a boot image")
            << large << 1 << 0x8000u << 0u << QByteArray::fromHex("69f023108000") << 16 << 1008 << 1018;
        // 0x8000 of base plus 32 * 1024 is 0x10000, which needs the third address byte.
        QTest::newRow("block 32 of a boot image")
            << large << 1 << 0x8000u << 32u << QByteArray::fromHex("690024000001") << 32768 << 1024 << 1034;
        QTest::newRow("a last block of 300 bytes at block 5")
            << 5 * 1024 + 300 << 1 << 0u << 5u << QByteArray::fromHex("692ce1001400") << 5120 << 300 << 310;
        // The block count is rounded up from the full image size: 1024 bytes make one block, and
        // byte 1025 starts a second.
        QTest::newRow("an image of exactly 1024 bytes has only block 0")
            << 1024 << 1 << 0u << 0u << QByteArray::fromHex("69f023100000") << 16 << 1008 << 1018;
        QTest::newRow("block 1 of a 1025-byte image carries one byte")
            << 1025 << 1 << 0u << 1u << QByteArray::fromHex("6901e0000400") << 1024 << 1 << 11;
        QTest::newRow("an image of 200 bytes")
            << 200 << 1 << 0u << 0u << QByteArray::fromHex("69b820100000") << 16 << 184 << 194;

        // the other region sizes, and a code outside the table that must not index past it
        const int huge = 70000;
        QTest::newRow("region code 0 opens a region every 4 blocks")
            << huge << 0 << 0u << 4u << QByteArray::fromHex("690004001000") << 4096 << 1024 << 1034;
        QTest::newRow("region code 0 on block 6")
            << huge << 0 << 0u << 6u << QByteArray::fromHex("6900e4001800") << 6144 << 1024 << 1034;
        QTest::newRow("region code 2 on block 32")
            << huge << 2 << 0u << 32u << QByteArray::fromHex("6900e4008000") << 32768 << 1024 << 1034;
        QTest::newRow("region code 2 opens a region at block 64")
            << huge << 2 << 0u << 64u << QByteArray::fromHex("690044000001") << 65536 << 1024 << 1034;
        // Even block 0, which opens a region for the codes 0 to 2, gets e0 here: 0x03 + 0xe0 = e3.
        QTest::newRow("an undefined region code never opens a region")
            << huge << 3 << 0u << 0u << QByteArray::fromHex("69f0e3100000") << 16 << 1008 << 1018;
    }

    void dataFrameLayout()
    {
        QFETCH(int, imageSize);
        QFETCH(int, regionCode);
        QFETCH(uint, baseAddress);
        QFETCH(uint, block);
        QFETCH(QByteArray, header);
        QFETCH(int, payloadOffset);
        QFETCH(int, payloadLength);
        QFETCH(int, frameLength);

        const QByteArray image = randomImage(imageSize);
        const QByteArray frame = buildDataFrame(regionCode, block, baseAddress, image);

        QCOMPARE(frame.size(), frameLength);
        // Compared as hex text so that a failure prints readable bytes.
        QCOMPARE(frame.left(6).toHex(' '), header.toHex(' '));
        // Ten bytes of each frame are not payload: six of header and four of CRC.
        QCOMPARE(frame.mid(6, frame.size() - 10), image.mid(payloadOffset, payloadLength));
        verifyTrailingCrc(frame);
    }

    void endFrameLayout_data()
    {
        QTest::addColumn<uint>("baseAddress");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray image = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f31a1a2a3a4a5a6a7a8");
        // The image has 25 bytes and only the first 16 may appear. The header follows the data
        // frame layout: length 0x10, no region opened, address at the base itself.
        QTest::newRow("ordinary image") << 0u << image
                                        << QByteArray::fromHex("6910e0000000000102030405060708090a0b0c0d0e0f");
        QTest::newRow("boot image: the address is 0x8000 higher")
            << 0x8000u << image << QByteArray::fromHex("6910e0008000000102030405060708090a0b0c0d0e0f");
        // the loader refuses such images; the builder still reads nothing past their end
        QTest::newRow("an image shorter than 16 bytes is padded with zero bytes")
            << 0u << QByteArray::fromHex("f1f2f3")
            << QByteArray::fromHex("6910e0000000f1f2f300000000000000000000000000");
        QTest::newRow("an empty image")
            << 0x8000u << QByteArray() << QByteArray::fromHex("6910e000800000000000000000000000000000000000");
    }

    void endFrameLayout()
    {
        QFETCH(uint, baseAddress);
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, expected);

        const ExactImage exact(image);
        const QByteArray frame = buildEndFrame(baseAddress, exact.bytes());
        QCOMPARE(frame.size(), 26);
        QCOMPARE(frame.left(22).toHex(' '), expected.toHex(' '));
        verifyTrailingCrc(frame);
    }

    // the frames of every block together with the end frame give back the whole image, and
    // no builder reads a byte outside it (the sanitizer build turns an over-read into a failure)
    void framesCarryEveryImageByteOnce_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<uint>("baseAddress");

        QList<int> sweep;
        // The sweep starts at the smallest image that fills the end frame and passes both 1024 and
        // 2048, where a further block begins.
        for (int n = 16; n <= 2100; ++n)
            sweep << n;
        QTest::newRow("every size from 16 to 2100 bytes") << sweep << 0u;
        // The first two sizes lie on either side of the region border at 32768: 32767 ends in
        // block 31, and 32785 leaves 17 bytes for block 32.
        QTest::newRow("large images") << QList<int>{32 * 1024 - 1, 32 * 1024 + 17, 200000, 262144} << 0u;
        QTest::newRow("boot images") << QList<int>{16, 17, 1040, 70001} << 0x8000u;
    }

    void framesCarryEveryImageByteOnce()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(uint, baseAddress);

        for (int size : sizes) {
            const ExactImage exact(randomImage(size, quint32(size)));
            const QByteArray image = exact.bytes();
            // Rounds up: 1024 bytes give 1 block, 1025 give 2.
            const uint blockCount = uint((size + 1023) / 1024);

            const QByteArray endFrame = buildEndFrame(baseAddress, image);
            QCOMPARE(endFrame.size(), 26);
            QByteArray rebuilt = endFrame.mid(6, 16);
            // One mark per image byte, 1 once some frame has carried it. The first 16 are marked
            // beforehand because the end frame holds them.
            QByteArray covered(size, '\0');
            covered.replace(0, 16, QByteArray(16, '\1'));

            for (uint block = 0; block < blockCount; ++block) {
                const QByteArray frame = buildDataFrame(1, block, baseAddress, image);
                const QString where = QString("block %1 of a %2-byte image").arg(block).arg(size);
                QVERIFY2(frame.size() >= 10, qPrintable(where));
                // The mask removes the region bits: f0 23 gives 0xf0 | (3 << 8) = 1008.
                const int length = quint8(frame.at(1)) | ((quint8(frame.at(2)) & 0x1F) << 8);
                const uint address = quint8(frame.at(3)) | (quint8(frame.at(4)) << 8) | (quint8(frame.at(5)) << 16);
                QVERIFY2(frame.size() == length + 10, qPrintable(where));
                // Only a 16-byte image may yield an empty data frame, since its end frame already
                // holds everything.
                QVERIFY2(length > 0 || (block == 0 && size == 16), qPrintable(where + " carries nothing"));
                // An address below the base wraps round and turns negative here, so the range
                // check that follows rejects it.
                const int offset = int(address - baseAddress);
                QVERIFY2(offset >= 16 && offset + length <= size, qPrintable(where + " lies outside"));
                QVERIFY2(frame.mid(6, length) == image.mid(offset, length), qPrintable(where));
                QVERIFY2(readLe32(frame, frame.size() - 4) == crcOracle(frame.left(frame.size() - 4)),
                         qPrintable(where + ": bad crc"));
                const QByteArray span = covered.mid(offset, length);
                QVERIFY2(!span.contains('\1'), qPrintable(where + " repeats a byte"));
                covered.replace(offset, length, QByteArray(length, '\1'));
            }
            // Together with the repeat check in the loop this proves that each byte is sent
            // exactly once.
            QVERIFY2(!covered.contains('\0'), qPrintable(QString("a %1-byte image is not sent whole").arg(size)));
            QCOMPARE(rebuilt, image.left(16));
        }
    }

    // short images never reach the builders in use; they must still stay inside the image
    void shortImagesAreNotReadPastTheirEnd()
    {
        for (int size = 0; size < 16; ++size) {
            const ExactImage exact(randomImage(size, quint32(size)));
            const QByteArray image = exact.bytes();
            QCOMPARE(buildEndFrame(0, image).mid(6, 16), image + QByteArray(16 - size, '\0'));
            // Ten bytes are a header and a CRC with no payload. Both blocks start past the end of
            // the image, at 16 and 1024, so the length has to stop at zero and not go negative.
            QCOMPARE(buildDataFrame(1, 0, 0, image).size(), 10);
            QCOMPARE(buildDataFrame(1, 1, 0, image).size(), 10);
        }
    }
};

// The tests only compute on buffers, so they need neither an application object nor an event loop.
QTEST_APPLESS_MAIN(TestFrames)
#include "test_frames.moc"
