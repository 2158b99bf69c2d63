/*
 * Checks the sample image against the image rules, and the demo's judgement of single devices and
 * of a whole line. A small helper builds the device verdicts, and the tests run over tables of
 * rows in which neighbouring rows often differ in one value only, so a failing row points to the
 * rule that broke.
 */
#include "demo/device_verdict.h"
#include "demo/sample_image.h"
#include "files/image_rules.h"

#include <QtTest>

// The demo's sample image must be one the tool accepts as it stands, and the demo's judge
// must tell a device that ended as the line expected from one that did not.

namespace {

// Builds a verdict for device 3 of a line of 5, the numbers that come back as "device 3/5" in the
// printed line. The cut-off mark and the seconds are not set here; a test that needs them sets
// them afterwards.
DeviceVerdict verdict(bool passed, bool flashHoldsImage, const QString &message, const QString &stepText,
                      bool expectPass)
{
    DeviceVerdict v;
    v.position = 3;
    v.lineLength = 5;
    v.passed = passed;
    v.flashHoldsImage = flashHoldsImage;
    v.message = message;
    v.stepText = stepText;
    v.expected.pass = expectPass;
    // The expected message and model exist only for a device that should fail; for one that should
    // pass they stay as they were constructed.
    if (!expectPass) {
        v.expected.failureMessage = QStringLiteral("upgrade fail 4");
        v.expected.failureLabelPart = QStringLiteral("LD-B7");
    }
    return v;
}

// Contains LD-B7, the part that verdict() expects in the label of a failing device, so this label
// fulfils the expectation and one without that model does not.
const QString kMismatchLabel = QStringLiteral("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7");

} // namespace

// Lets the type be a column of a test table and be fetched by value; Qt then accepts a QList of it
// as well.
Q_DECLARE_METATYPE(DeviceVerdict)

class TestDemoRules : public QObject
{
    Q_OBJECT

private slots:
    void sampleImageIsAcceptedOrdinaryImage_data();
    void sampleImageIsAcceptedOrdinaryImage();
    void judgesDevices_data();
    void judgesDevices();
    void summaryCountsWhatHappened_data();
    void summaryCountsWhatHappened();
    void cutOffDeviceIsNamedSo();
};

void TestDemoRules::sampleImageIsAcceptedOrdinaryImage_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("modelField");

    // The length 8 is given because the text holds zero bytes: without it the array would end at
    // the first one, after 5 bytes instead of 8.
    QTest::newRow("short model, padded with zero bytes") << QByteArray("LD-A1") << 6000
                                                         << QByteArray("LD-A1\0\0\0", 8);
    QTest::newRow("model of eight bytes") << QByteArray("ABCDEFGH") << 6000 << QByteArray("ABCDEFGH");
    QTest::newRow("longer model, cut to eight bytes") << QByteArray("ABCDEFGHIJ") << 6000 << QByteArray("ABCDEFGH");
    QTest::newRow("size of exactly two blocks") << QByteArray("LD-A1") << 2048 << QByteArray("LD-A1\0\0\0", 8);
    QTest::newRow("no byte past the size field") << QByteArray("LD-A1") << 32 << QByteArray("LD-A1\0\0\0", 8);
}

void TestDemoRules::sampleImageIsAcceptedOrdinaryImage()
{
    QFETCH(QByteArray, model);
    QFETCH(int, size);
    QFETCH(QByteArray, modelField);

    const QByteArray image = sampleImage(model, size);
    QCOMPARE(image.size(), size);
    // The model takes the eight bytes 16 to 23, whatever the length of the name that was passed
    // in.
    QCOMPARE(image.mid(16, 8), modelField);
    // Comparing with a filled optional also proves that a size was found at all.
    QCOMPARE(declaredImageSize(image), std::optional<quint32>(quint32(size)));
    // The check gets only the head of the file and, separately, the full size, so it must reach
    // its verdict without the rest of the content.
    QCOMPARE(checkImageFile(image.left(int(kImageHeadSize)), image.size()), ImageFileVerdict::Accepted);
    QVERIFY(!isBootImage(image));
}

void TestDemoRules::judgesDevices_data()
{
    QTest::addColumn<DeviceVerdict>("verdict");
    QTest::addColumn<bool>("asExpected");

    // The message ends in a space while the step text is passed trimmed, so the two texts differ
    // by that space in the passing rows.
    const QString success = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
    QTest::newRow("pass with the image in the flash")
        << verdict(true, true, success, success.trimmed(), true) << true;
    QTest::newRow("pass whose flash lacks the image")
        << verdict(true, false, success, success.trimmed(), true) << false;
    QTest::newRow("failure where a pass was expected")
        << verdict(false, false, QStringLiteral("upgrade fail 8"), QString(), true) << false;
    // This failure has both the expected message and the expected model. Each of the next two rows
    // breaks one of these, and either break alone must be enough to refuse it.
    QTest::newRow("expected failure at the chip model, model in the label")
        << verdict(false, false, QStringLiteral("upgrade fail 4"), kMismatchLabel, false) << true;
    QTest::newRow("expected failure, but at another step")
        << verdict(false, false, QStringLiteral("upgrade fail 8"), kMismatchLabel, false) << false;
    QTest::newRow("expected failure, label without the reported model")
        << verdict(false, false, QStringLiteral("upgrade fail 4"), QStringLiteral("设置参数"), false) << false;
    QTest::newRow("pass where a failure was expected")
        << verdict(true, true, success, success.trimmed(), false) << false;
}

void TestDemoRules::judgesDevices()
{
    QFETCH(DeviceVerdict, verdict);
    QFETCH(bool, asExpected);

    QCOMPARE(endedAsExpected(verdict), asExpected);
    // the printed line says so too, and a failure names its texts
    QCOMPARE(verdictLine(verdict).contains(QStringLiteral("NOT what the line expected")), !asExpected);
    if (!verdict.passed)
        QVERIFY(verdictLine(verdict).contains(verdict.message));
}

void TestDemoRules::summaryCountsWhatHappened_data()
{
    QTest::addColumn<QList<DeviceVerdict>>("verdicts");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<QString>("summary");

    const QString success = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
    // The three building blocks of the rows below. The failure is one the line expected, yet the
    // summary must count it as failed: it counts what happened, not whether it was foreseen.
    const DeviceVerdict pass = verdict(true, true, success, success, true);
    const DeviceVerdict failure = verdict(false, false, QStringLiteral("upgrade fail 4"), kMismatchLabel, false);
    DeviceVerdict cut = verdict(false, false, QStringLiteral("start upgrade"), QStringLiteral("开始boot"), true);
    cut.cutOff = true;

    QTest::newRow("the whole line") << QList<DeviceVerdict>{pass, failure, pass} << 3 << "2 passed, 1 failed";
    QTest::newRow("no device") << QList<DeviceVerdict>{} << 0 << "0 passed, 0 failed";
    // Devices that never arrived are the line length less the verdicts given: 5 - 1 = 4 here and 5
    // - 2 = 3 in the next row. The cut-off device did arrive, so it is not among them.
    QTest::newRow("the first device cut off, the rest never came")
        << QList<DeviceVerdict>{cut} << 5 << "0 passed, 0 failed, 1 cut off before its verdict, 4 never arrived";
    QTest::newRow("ended between two devices") << QList<DeviceVerdict>{pass, failure} << 5
                                               << "1 passed, 1 failed, 3 never arrived";
    // Here 2 - 2 = 0 are missing, and the part about devices that never arrived is left out
    // instead of showing a zero.
    QTest::newRow("the last device cut off") << QList<DeviceVerdict>{pass, cut} << 2
                                             << "1 passed, 0 failed, 1 cut off before its verdict";
}

void TestDemoRules::summaryCountsWhatHappened()
{
    QFETCH(QList<DeviceVerdict>, verdicts);
    QFETCH(int, lineLength);
    QFETCH(QString, summary);

    QCOMPARE(summaryLine(verdicts, lineLength), summary);
}

// a device cut off is neither passed nor failed, whatever the line expected of it
void TestDemoRules::cutOffDeviceIsNamedSo()
{
    DeviceVerdict cut = verdict(false, false, QStringLiteral("start upgrade"), QStringLiteral("开始boot"), true);
    cut.cutOff = true;
    // Printed with one decimal, so 2.44 must come out as 2.4.
    cut.seconds = 2.44;
    QVERIFY(!endedAsExpected(cut));
    QCOMPARE(verdictLine(cut), QStringLiteral("device 3/5: CUT OFF after 2.4 s, before its verdict | status \"start upgrade\" "
                                              "| step \"开始boot\" (the demo ended first)"));
}

// No widget is used here, so an application object without a GUI is enough and the tests need no
// display.
QTEST_GUILESS_MAIN(TestDemoRules)
#include "test_demo_rules.moc"
