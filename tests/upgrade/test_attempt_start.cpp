#include "attempt_driver.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QComboBox>
#include <QtTest>

// What UpGrade starts from: a loaded image and a selected row that is either a HID device
// that opens, or a port already in boot mode, told by its name.

class TestAttemptStart : public QObject
{
    Q_OBJECT

private slots:
    void startDependsOnImageAndRow_data();
    void startDependsOnImageAndRow();
    void secondPressLeavesTheRunningAttemptAlone();
};

void TestAttemptStart::startDependsOnImageAndRow_data()
{
    QTest::addColumn<bool>("imageLoaded");
    QTest::addColumn<QString>("row"); // empty: an empty list
    QTest::addColumn<QString>("message");

    QTest::newRow("no image") << false << "ttyACM0" << "bin is empty";
    QTest::newRow("port row named COM") << true << "COM7" << "start upgrade";
    QTest::newRow("port row named tty") << true << "ttyS5" << "start upgrade";
    QTest::newRow("upper-case TTY") << true << "TTY5" << "hid device not found";
    QTest::newRow("lower-case com") << true << "com7" << "hid device not found";
    QTest::newRow("a device that is gone") << true << "Line Device" << "hid device not found";
    QTest::newRow("empty list") << true << "" << "hid device not found";
}

void TestAttemptStart::startDependsOnImageAndRow()
{
    QFETCH(bool, imageLoaded);
    QFETCH(QString, row);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    EmulatedLine usb; // an empty bus: no HID device opens
    BOOT_REQUIRE_EMULATED_BUS(usb);
    Boot boot;
    Operator op(boot);
    if (imageLoaded)
        op.chooseImage(writeSmallImage(), false);
    // the rows a scan would have listed; a port row carries no item data
    if (!row.isEmpty())
        op.deviceList()->addItem(row);
    boot.setBackgroundColor(Qt::red);

    op.upgrade();
    QCOMPARE(op.status(), message);
    QCOMPARE(op.background(), QColor(Qt::white));
    const bool started = message == QLatin1String("start upgrade");
    QCOMPARE(op.rows(), started || row.isEmpty() ? QStringList() : QStringList{row});
    QCOMPARE(op.failures(), 0);
}

void TestAttemptStart::secondPressLeavesTheRunningAttemptAlone()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug();
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    const QByteArray image = makeImage(3000, false, emu::kDefaultChipModel);
    const QString path = writeImage(QStringLiteral("image.bin"), image);
    op.startAttempt(path);
    // the list is empty since the start: nothing to switch, and the first attempt runs on
    op.upgrade();
    QCOMPARE(op.status(), QStringLiteral("hid device not found"));
    // a reload that fails does not stop the attempt either: the image loaded before is used
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 20000);
    QCOMPARE(device->flash(), flashWith(image));
    QCOMPARE(device->hidReports().size(), 1);
}

QTEST_MAIN(TestAttemptStart)
#include "test_attempt_start.moc"
