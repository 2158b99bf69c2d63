/*
 * Runs whole upgrades through the Boot window against an emulated USB device and compares the
 * stored records with what the operator sees. Each test enters its own working directory first,
 * because the history file, the image and the logs are found there, then sets up the bus and the
 * device, and only then makes the window. Operator starts the attempts and reads the window's
 * counters and texts; the records are read back from the file on a separate connection. The
 * failure test also puts an obstacle in the file's place and takes it away while the window lives.
 */
#include "history/history_schema.h"
#include "support/emulated_line.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"
#include "upgrade/attempt_driver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

#include <functional>

// Every UpGrade leaves exactly one record in history.sqlite, whatever its verdict; a history
// file that cannot be written changes nothing of the verdict.

Q_DECLARE_METATYPE(emu::FamilyDeviceOptions)

namespace {

// Opens the file anew on each call, so the tests see what has been stored, not what the window
// holds in memory.
QList<AttemptRecord> recordsInWorkingDir()
{
    HistoryFixture probe(QDir::current().absoluteFilePath(kHistoryFileName));
    return probe.records();
}

// Null when the status bar has no such label, so callers test the pointer before using it.
QLabel *historyMark(Boot &boot)
{
    return boot.statusBar()->findChild<QLabel *>(QStringLiteral("label_historyNotSaved"));
}

// Starts from the ordinary device with serial number SN-0042 and applies the change, so a data row
// names only what differs.
emu::FamilyDeviceOptions deviceWith(const std::function<void(emu::FamilyDeviceOptions &)> &change)
{
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("SN-0042"));
    change(options);
    return options;
}

// Computes the digest from the file itself, as lowercase hex, to check the recorded one
// independently.
QString sha256Of(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// puts an obstacle in the way of history.sqlite in the working directory; the function it
// returns takes it away again
using Obstacle = std::function<std::function<void()>()>;

} // namespace

// Lets the type travel through addColumn() and QFETCH. It stands outside the unnamed namespace
// because the macro specialises a Qt template, which must be done at global scope.
Q_DECLARE_METATYPE(Obstacle)

class TestAttemptRecords : public QObject
{
    Q_OBJECT

private slots:
    void recordOfEachVerdict_data();
    void recordOfEachVerdict();
    void startsThatStopEarly();
    void historyFailureLeavesTheVerdictAlone_data();
    void historyFailureLeavesTheVerdictAlone();
};

void TestAttemptRecords::recordOfEachVerdict_data()
{
    QTest::addColumn<emu::FamilyDeviceOptions>("device");
    QTest::addColumn<QString>("result");
    // -1 means that no step failed; the step name is then empty.
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<QString>("stepName");
    QTest::addColumn<QString>("status");

    const auto none = [](emu::FamilyDeviceOptions &) {};
    // Status texts are compared character for character, trailing space included.
    QTest::newRow("success on a HID row") << deviceWith(none) << "success" << -1 << "" << "UPGRADE FIRMWARE SUCESS ";
    // A device that starts in its boot loader is listed by its serial port, so this attempt begins
    // from a port row and not from a HID row.
    QTest::newRow("success on a port row")
        << deviceWith([](emu::FamilyDeviceOptions &o) { o.initialMode = emu::Mode::BootLoader; })
        << "success" << -1 << "" << "UPGRADE FIRMWARE SUCESS ";
    // The image is for LD-A1 while the boot loader answers LD-B7, so the attempt ends at step 4,
    // before data is sent.
    QTest::newRow("another chip model")
        << deviceWith([](emu::FamilyDeviceOptions &o) { o.bootLoader.chipModel = "LD-B7"; })
        << "failure" << 4 << "chip model" << "upgrade fail 4";
    QTest::newRow("silent at the second block")
        << deviceWith([](emu::FamilyDeviceOptions &o) {
               // The occurrence is counted from 0: 1 is the second data frame, as 0 in the row
               // below is the first reset.
               o.bootLoader.faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::DataFrame, 1};
           })
        << "failure" << 8 << "data block" << "upgrade fail 8";
    QTest::newRow("silent at the reset")
        << deviceWith([](emu::FamilyDeviceOptions &o) {
               o.bootLoader.faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::Reset, 0};
           })
        << "failure" << 12 << "reset" << "upgrade fail 12";
}

void TestAttemptRecords::recordOfEachVerdict()
{
    QFETCH(emu::FamilyDeviceOptions, device);
    QFETCH(QString, result);
    QFETCH(int, failedStep);
    QFETCH(QString, stepName);
    QFETCH(QString, status);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto plugged = usb.plug(device);
    QVERIFY(plugged);
    const bool portRow = device.initialMode == emu::Mode::BootLoader;

    Boot boot;
    Operator op(boot);
    const QString image = writeSmallImage();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    op.startAttempt(image);
    // Waits on the sum of both counters, so an unexpected verdict ends the wait at once and shows
    // up in the status comparison.
    QTRY_COMPARE_WITH_TIMEOUT(op.successes() + op.failures(), 1, 30000);
    QCOMPARE(op.status(), status);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QList<AttemptRecord> records = recordsInWorkingDir();
    QCOMPARE(records.size(), 1);
    const AttemptRecord &r = records.first();
    QCOMPARE(r.result, result);
    QCOMPARE(r.failedStep, failedStep);
    QCOMPARE(r.failedStepName, stepName);
    QCOMPARE(r.statusMessage, status);
    QCOMPARE(r.stepLabel, op.stepLabel());
    // The recorded times must lie between the two readings taken around the attempt, with one
    // millisecond allowed at either end.
    QVERIFY(before.msecsTo(r.startedUtc) >= -1 && r.endedUtc.msecsTo(after) >= -1);
    // measured on a monotonic clock: it agrees with the wall clock's times unless the clock steps
    QVERIFY2(qAbs(r.durationMs - r.startedUtc.msecsTo(r.endedUtc)) <= 50, qPrintable(QString::number(r.durationMs)));
    QCOMPARE(r.successCount, op.successes());
    QCOMPARE(r.failCount, op.failures());
    // A failure names a log file that must exist under Log/; a success leaves the name empty.
    if (result == QLatin1String("failure")) {
        QVERIFY(!r.logFile.isEmpty());
        QVERIFY2(QFile::exists(QStringLiteral("Log/") + r.logFile), qPrintable(r.logFile));
    } else {
        QCOMPARE(r.logFile, QString());
    }

    const QString portName = usb.portName(*plugged);
    // A port row is recorded under its port name with vendor and product id 0; a HID row has its
    // listed name and both ids. The serial number and the port name are expected for either kind.
    QCOMPARE(r.deviceRow, portRow ? portName : QStringLiteral("Line Device"));
    QCOMPARE(r.vendorId, quint16(portRow ? 0 : 0x7a3c));
    QCOMPARE(r.productId, quint16(portRow ? 0 : 0x0001));
    QCOMPARE(r.deviceSerial, QStringLiteral("SN-0042"));
    QCOMPARE(r.portName, portName);

    QCOMPARE(r.imagePath, image);
    QCOMPARE(r.imageSize, qint64(3000));
    QCOMPARE(r.imageSha256, sha256Of(image));
    QCOMPARE(r.chipModel, QStringLiteral("LD-A1"));
    // 3000 bytes in blocks of 1024 are two full blocks, 2048 bytes, and a rest of 952, which makes
    // three.
    QCOMPARE(r.blockTotal, 3);
    QVERIFY(!r.bootImage && !r.allErase && !r.imageInfoChecked);
    QCOMPARE(r.station, QSysInfo::machineHostName());
    QCOMPARE(r.toolVersion, QStringLiteral("1.2.11"));
    // the window's record, of the row's position (a port row's is its boot port's); no
    // release list is set
    QCOMPARE(r.frontEnd, kFrontEndWindow);
    QCOMPARE(r.position, usb.bus().position(plugged.get()));
    QVERIFY(!r.position.isEmpty());
    QCOMPARE(r.releaseLabel, QString());
    QCOMPARE(r.releaseListSha256, QString());
}

// Two starts are refused, one before and one during a running attempt. Each leaves its own record,
// and the refusal in between must not disturb the attempt that is running.
void TestAttemptRecords::startsThatStopEarly()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(usb.plug(familyDevice(QStringLiteral("SN-7"))));

    Boot boot;
    Operator op(boot);
    op.upgrade(); // no image yet
    QCOMPARE(op.status(), QStringLiteral("bin is empty"));
    op.startAttempt(writeSmallImage(true), true);
    op.upgrade(); // while it runs: the list is empty since the start
    QCOMPARE(op.status(), QStringLiteral("hid device not found"));
    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 30000);

    const QList<AttemptRecord> records = recordsInWorkingDir();
    // Records come in id order, which is the order of writing. The attempt that runs through is
    // written when it ends, so it comes last although it started before the second refusal; the
    // comparison of start times at the end checks this.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].result, QStringLiteral("not started"));
    QCOMPARE(records[0].statusMessage, QStringLiteral("bin is empty"));
    QCOMPARE(records[0].failedStep, -1);
    QCOMPARE(records[0].imageSize, qint64(0));
    QCOMPARE(records[0].imageSha256, QString());
    QCOMPARE(records[1].result, QStringLiteral("not started"));
    QCOMPARE(records[1].statusMessage, QStringLiteral("hid device not found"));
    QCOMPARE(records[1].deviceRow, QString());
    // the running attempt's record is its own: a boot image filled to its region
    QCOMPARE(records[2].result, QStringLiteral("success"));
    QCOMPARE(records[2].deviceSerial, QStringLiteral("SN-7"));
    QVERIFY(records[2].bootImage && records[2].allErase && records[2].imageInfoChecked);
    QCOMPARE(records[2].imageSize, qint64(kBootRegion));
    // The image is filled up to the boot region, so the block count follows from the size of the
    // region and not from the small image's own bytes.
    QCOMPARE(records[2].blockTotal, kBootRegion / 1024);
    QVERIFY(records[2].startedUtc < records[1].startedUtc);
}

void TestAttemptRecords::historyFailureLeavesTheVerdictAlone_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<bool>("marked");      // the operator sees that records are not saved

    // SQLite cannot open a directory as a database. The returned function removes the directory,
    // which works only while it is empty.
    QTest::newRow("history.sqlite is a directory") << Obstacle([] {
        QDir().mkdir(kHistoryFileName);
        return [] { QDir().rmdir(kHistoryFileName); };
    }) << true;
    // The function that lockExclusively() returns is kept as the way to release the lock.
    QTest::newRow("another program holds an exclusive lock") << Obstacle([] {
        return HistoryFixture::lockExclusively(QDir::current().absoluteFilePath(kHistoryFileName));
    }) << true;
    // The 8192 equal bytes lack the header of a SQLite file. Such a file is moved aside and a new
    // one begun, so there is nothing to take away later and the operator gets no mark.
    QTest::newRow("history.sqlite is damaged") << Obstacle([] {
        QFile file(kHistoryFileName);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(8192, '\x5a'));
        return [] {};
    }) << false;
}

void TestAttemptRecords::historyFailureLeavesTheVerdictAlone()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(bool, marked);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    QVERIFY(usb.plug(deviceWith([](emu::FamilyDeviceOptions &o) { o.bootLoader.chipModel = "LD-B7"; })));
    // Called after the working directory is entered, since the obstacles use relative paths, and
    // before the window is made, so the window meets the obstacle from its start.
    const std::function<void()> remove = obstacle();

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    // The other chip model makes the attempt fail at step 4 whatever the state of the history
    // file, so the verdict, colour, counters and log can be compared with fixed values.
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 30000);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));
    QCOMPARE(op.stepLabel(), QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7"));
    QCOMPARE(op.background(), QColor(Qt::red));
    QCOMPARE(op.successes(), 0);
    const QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    QVERIFY(logs.first().endsWith(QStringLiteral("upgrade fail 4")));

    QLabel *mark = historyMark(boot);
    // A missing label counts as not marked. isVisibleTo() tells whether the label would show along
    // with the window, so the check does not depend on the window being on screen.
    QCOMPARE(mark && mark->isVisibleTo(&boot), marked);
    if (marked)
        QVERIFY2(mark->toolTip().contains(kHistoryFileName), qPrintable(mark->toolTip()));

    // once the file can be written, the waiting record goes in before the next one
    remove();
    // The device list is empty since the first start, so this attempt is refused at once; its
    // record is what makes the window write again.
    op.upgrade();
    QCOMPARE(op.status(), QStringLiteral("hid device not found"));
    QCOMPARE(op.background(), QColor(Qt::white));
    if (mark)
        QVERIFY(!mark->isVisibleTo(&boot));
    const QList<AttemptRecord> records = recordsInWorkingDir();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].statusMessage, QStringLiteral("upgrade fail 4"));
    QCOMPARE(records[1].statusMessage, QStringLiteral("hid device not found"));
    // Only the damaged file is renamed, so one such entry is expected in the row without a mark
    // and none in the others.
    QCOMPARE(QDir().entryList({"history.sqlite.damaged-*"}).size(), marked ? 0 : 1);
}

// The window is made of widgets and needs a QApplication, which this macro creates.
QTEST_MAIN(TestAttemptRecords)
#include "test_attempt_records.moc"
