#include "attempt_driver.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QCheckBox>
#include <QtTest>

// An attempt flashes the image it started with. A reload while it runs (a changed file with a
// second UpGrade, another file chosen with File, All Erase unticked) looks as it always does,
// and takes effect from the next attempt only.

namespace {

enum class Reload { SecondUpGrade, File, AllEraseOff };

int framesReceived(const emu::FamilyDevice &device)
{
    int frames = 0;
    for (const QString &message : device.bootMessages())
        frames += message.startsWith(QLatin1String("frame ")) ? 1 : 0;
    return frames;
}

} // namespace

Q_DECLARE_METATYPE(Reload)

class TestAttemptImage : public QObject
{
    Q_OBJECT

private slots:
    void reloadMidTransferKeepsTheAttemptsImage_data();
    void reloadMidTransferKeepsTheAttemptsImage();
};

void TestAttemptImage::reloadMidTransferKeepsTheAttemptsImage_data()
{
    QTest::addColumn<Reload>("reload");
    QTest::addColumn<bool>("erase");       // All Erase when the attempt starts
    QTest::addColumn<QString>("message");  // what the reload shows

    QTest::newRow("file changed on disk, second UpGrade") << Reload::SecondUpGrade << false
                                                          << "hid device not found";
    QTest::newRow("another file chosen with File") << Reload::File << false << "open file sucess";
    QTest::newRow("All Erase unticked, second UpGrade") << Reload::AllEraseOff << true
                                                        << "hid device not found";
}

void TestAttemptImage::reloadMidTransferKeepsTheAttemptsImage()
{
    QFETCH(Reload, reload);
    QFETCH(bool, erase);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(familyDevice(QStringLiteral("1")));
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    const QByteArray first = makeImage(60 * 1024, false, emu::kDefaultChipModel);
    // the same model and size field, other bytes: a mix of both would still be accepted
    QByteArray second = first;
    for (int i = 32; i < second.size(); ++i)
        second[i] = char(~second.at(i));
    const QString path = writeImage(QStringLiteral("image.bin"), first);
    op.startAttempt(path, erase);
    QTRY_VERIFY_WITH_TIMEOUT(framesReceived(*device) >= 10, 20000);

    switch (reload) {
    case Reload::SecondUpGrade:
        writeImage(QStringLiteral("image.bin"), second);
        op.upgrade();
        break;
    case Reload::File:
        op.chooseImage(writeImage(QStringLiteral("other.bin"), second), erase);
        break;
    case Reload::AllEraseOff:
        op.need<QCheckBox>(QStringLiteral("checkBox_erase"))->setChecked(false);
        op.upgrade();
        break;
    }
    // the click looks as it always did
    QCOMPARE(op.status(), message);
    QCOMPARE(op.background(), QColor(Qt::white));

    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 30000);
    QCOMPARE(op.failures(), 0);
    const QByteArray loaded = loadedImage(first, erase);
    QCOMPARE(device->bootMessages().mid(device->bootMessages().indexOf("KSTA") - 3),
             successfulExchange(loaded, false));
    QCOMPARE(device->flash(), flashWith(loaded));
    QVERIFY(failureLogs().isEmpty());
}

QTEST_MAIN(TestAttemptImage)
#include "test_attempt_image.moc"
