#include "attempt_driver.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/attempt_log.h"
#include "upgrade/receive_limits.h"

#include <QtTest>

#include <algorithm>

// A device that floods its port with megabytes of garbage while the tool waits for a reply,
// and goes on after the verdict: the window stays responsive, and what it keeps and logs of
// the garbage stays bounded.

namespace {

// pieces large enough that the log fills within a step's 1 s time-out even when a busy machine
// stretches the pauses between them
constexpr int kFloodBytes = 16 * 1024 * 1024;
constexpr int kFloodPiece = 32 * 1024;
// what one examination may find besides the kept bytes: a few pieces that came together
constexpr int kOneReadAtMost = 8 * kFloodPiece;

int largest(const QList<int> &sizes)
{
    return sizes.isEmpty() ? 0 : *std::max_element(sizes.cbegin(), sizes.cend());
}

} // namespace

class TestAttemptFlood : public QObject
{
    Q_OBJECT

private slots:
    void floodIsKeptAndLoggedWithinBounds();
    void garbageForTheChipModelFailsOnce();
    void floodAtTheLastBlockLeavesTheRepliesLogged_data();
    void floodAtTheLastBlockLeavesTheRepliesLogged();
};

void TestAttemptFlood::floodIsKeptAndLoggedWithinBounds()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    // garbage without a reply byte in place of the set-parameters acknowledgement, lasting
    // well past the step's time-out
    options.bootLoader.faults.flood =
        emu::GarbageFlood{{emu::BootMessage::Kind::SetParams}, kFloodBytes, kFloodPiece, 5, false, false};
    const auto device = usb.plug(options);
    QVERIFY(device);

    Boot boot;
    Operator op(boot);
    const QString path = writeSmallImage();
    op.startAttempt(path);
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 60000);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 5"));

    QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    const QString &flooded = logs.first();
    QVERIFY2(flooded.size() <= kLogTextLimit + 200, qPrintable(QString::number(flooded.size())));
    QVERIFY(flooded.contains(QStringLiteral("OUT:  2d 29 00 10 0e 15 00 60 00 bc\nIN:  ")));
#ifdef __SANITIZE_ADDRESS__
    // the instrumented build may log too slowly for the flood to reach the bound in 1 s
    QVERIFY(flooded.endsWith(QStringLiteral("\nupgrade fail 5")));
#else
    QVERIFY(flooded.contains(QStringLiteral(" received bytes not logged]\n")));
    QVERIFY(flooded.endsWith(QStringLiteral("]\nupgrade fail 5")));
#endif
    QVERIFY2(largest(receivedLineSizes(flooded)) <= kKeptReceiveBytes + kOneReadAtMost,
             qPrintable(QString::number(largest(receivedLineSizes(flooded)))));

    // the garbage keeps coming after the verdict: the ended attempt takes none of it (the next
    // attempt starts afresh), and meanwhile the window answers the operator
    op.scan();
    QCOMPARE(op.rows(), QStringList{usb.portName(*device)});
    QTest::qWait(1500);
    QCOMPARE(op.failures(), 1);
    QCOMPARE(failureLogs(), logs);
}

// garbage in place of the chip-model reply reads as another model: one failure and one log,
// however long the garbage keeps coming after the verdict
void TestAttemptFlood::garbageForTheChipModelFailsOnce()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults.flood =
        emu::GarbageFlood{{emu::BootMessage::Kind::ChipModel}, 1024 * 1024, kFloodPiece, 5, false, false};
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 20000);
    // the garbage goes on after the verdict
    QTest::qWait(1500);

    QCOMPARE(op.failures(), 1);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 4"));
    QVERIFY(op.stepLabel().startsWith(QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   ")));
    QCOMPARE(failureLogs().size(), 1);
}

void TestAttemptFlood::floodAtTheLastBlockLeavesTheRepliesLogged_data()
{
    QTest::addColumn<int>("imageSize");

    // its data frames alone take over 6 M characters of the log
    QTest::newRow("2 MiB image") << 2 * 1024 * 1024;
    QTest::newRow("64 KiB image") << 64 * 1024;
}

// Once the data frames counted towards the bound on the log, every reply of a large image
// became a marker line of its own; now only received bytes count, and an attempt's log holds
// one marker with the total
void TestAttemptFlood::floodAtTheLastBlockLeavesTheRepliesLogged()
{
    QFETCH(int, imageSize);
#ifdef __SANITIZE_ADDRESS__
    // the instrumented build logs too slowly for the flood to fill the log within the last
    // block's 1 s time-out, so the bound is never reached there
    QSKIP("needs an uninstrumented build: the log must fill within one step's time-out");
#endif

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const int blocks = imageSize / 1024;
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.flashSize = imageSize;
    options.bootLoader.faults.flood = emu::GarbageFlood{
        {emu::BootMessage::Kind::DataFrame, blocks - 1}, kFloodBytes, kFloodPiece, 5, false, false};
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeImage(QStringLiteral("image.bin"), makeImage(imageSize, false, emu::kDefaultChipModel)));
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 120000);
    QCOMPARE(op.status(), QStringLiteral("upgrade fail 8"));

    const QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    const QString &log = logs.first();
    // every block but the last acknowledged, each on its own line
    QCOMPARE(log.count(QStringLiteral("\nIN:  a5\n")), blocks - 1);
    QCOMPARE(log.count(QStringLiteral("OUT:  69 ")), blocks);
    // one marker with the total once the flood has filled the log; on a busy machine the flood
    // may not get that far within the block's time-out, and then there is none
    const int markers = log.count(QStringLiteral("not logged]"));
    QVERIFY2(markers <= 1, qPrintable(QString::number(markers)));
    QVERIFY(log.endsWith(markers ? QStringLiteral(" received bytes not logged]\nupgrade fail 8")
                                 : QStringLiteral("\nupgrade fail 8")));
    qint64 receivedCharacters = 0;
    for (const QStringRef &line : log.splitRef(QLatin1Char('\n')))
        receivedCharacters += line.startsWith(QLatin1String("IN:  ")) ? line.size() + 1 : 0;
    QVERIFY2(receivedCharacters <= kLogTextLimit + 100, qPrintable(QString::number(receivedCharacters)));
}

QTEST_MAIN(TestAttemptFlood)
#include "test_attempt_flood.moc"
