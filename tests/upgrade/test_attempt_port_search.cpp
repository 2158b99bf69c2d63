#include "attempt_driver.h"
#include "files/image_rules.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrade_attempt.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

// The port search of attempts that look off their own thread: a look that blocks holds up no
// other attempt's replies, and a look that comes back after its attempt ended reaches nothing.
// A look the front-end gives (from the bus's events) is the whole search: no listing is made.

namespace {

constexpr int kVerdictTimeoutMs = 20000;
// only a look that is never let go waits this long; it stands for a listing that blocks
constexpr int kHeldLookLimitMs = 60000;

// A listing whose first look stops until the test lets it go, as a slow udev or a busy bus
// would hold it; every look then lists the ports as the system has them.
struct HeldListing {
    QSemaphore entered;
    QSemaphore letGo;
    std::atomic<bool> held{true};
    std::atomic<bool> returned{false}; // the held look

    PortListing listing(const std::shared_ptr<HeldListing> &self) const
    {
        return [self] {
            const bool holds = self->held.exchange(false);
            if (holds) {
                self->entered.release();
                self->letGo.tryAcquire(1, kHeldLookLimitMs);
            }
            const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
            if (holds)
                self->returned = true;
            return ports;
        };
    }
};

AttemptSetup setupFor(const QByteArray &image)
{
    AttemptSetup setup;
    setup.image = AttemptImage{image, blockCount(image.size()), isBootImage(image)};
    setup.timing = kFastLineTiming;
    setup.record.deviceRow = QStringLiteral("ttyACM");
    return setup;
}

std::shared_ptr<emu::FamilyDevice> plugInBootMode(EmulatedLine &usb, const QString &serial)
{
    emu::FamilyDeviceOptions device = familyDevice(serial);
    device.initialMode = emu::Mode::BootLoader;
    return usb.plug(device);
}

// until the look of the held listing has come back and its result has been handed on
void drainLooks()
{
    portSearchPool()->waitForDone();
    QCoreApplication::processEvents();
}

} // namespace

class TestAttemptPortSearch : public QObject
{
    Q_OBJECT

private slots:
    void heldLookHoldsUpNoOtherAttempt();
    void lateLookAfterTheEnd_data();
    void lateLookAfterTheEnd();
    void givenLookIsTheWholeSearch_data();
    void givenLookIsTheWholeSearch();
};

// one attempt's look blocks; another attempt on the same thread flashes its device to the
// verdict meanwhile
void TestAttemptPortSearch::heldLookHoldsUpNoOtherAttempt()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = plugInBootMode(usb, QStringLiteral("SN-1"));
    QVERIFY(device);
    const QByteArray image = makeImage(3000, false, emu::kDefaultChipModel);

    auto held = std::make_shared<HeldListing>();
    AttemptSetup slowSetup = setupFor(image);
    slowSetup.listPorts = held->listing(held);
    // its device never shows up: it keeps searching once let go
    slowSetup.acceptsPort = [](const QSerialPortInfo &) { return false; };
    UpgradeAttempt slow(slowSetup);
    slow.start();
    QTRY_VERIFY_WITH_TIMEOUT(held->entered.available() > 0, kVerdictTimeoutMs);

    UpgradeAttempt other(setupFor(image));
    QSignalSpy finished(&other, &UpgradeAttempt::finished);
    other.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kVerdictTimeoutMs);
    QVERIFY2(!held->returned, "the other attempt had to wait for the held look");
    QCOMPARE(finished.first().first().value<AttemptOutcome>().verdict, AttemptVerdict::Success);
    QCOMPARE(device->flash(), flashWith(image));

    held->letGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(held->returned, kVerdictTimeoutMs);
    drainLooks();
    QVERIFY(slow.isRunning());
    QCOMPARE(slow.step(), int(StepFindPort));
    slow.abandon(QStringLiteral("test over"));
}

void TestAttemptPortSearch::lateLookAfterTheEnd_data()
{
    QTest::addColumn<QString>("end"); // what happens to the attempt while its look is held
    QTest::addColumn<bool>("taken");  // whether the look's port is opened

    QTest::newRow("still running: the port is taken") << QStringLiteral("none") << true;
    QTest::newRow("abandoned: the look is ignored") << QStringLiteral("abandon") << false;
    QTest::newRow("deleted: the look reaches nothing") << QStringLiteral("delete") << false;
}

void TestAttemptPortSearch::lateLookAfterTheEnd()
{
    QFETCH(QString, end);
    QFETCH(bool, taken);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = plugInBootMode(usb, QStringLiteral("SN-2"));
    QVERIFY(device);

    auto held = std::make_shared<HeldListing>();
    AttemptSetup setup = setupFor(makeImage(3000, false, emu::kDefaultChipModel));
    setup.listPorts = held->listing(held);
    auto attempt = std::make_unique<UpgradeAttempt>(setup);
    QSignalSpy status(attempt.get(), &UpgradeAttempt::statusChanged);
    QSignalSpy finished(attempt.get(), &UpgradeAttempt::finished);
    attempt->start();
    QTRY_VERIFY_WITH_TIMEOUT(held->entered.available() > 0, kVerdictTimeoutMs);

    if (end == QLatin1String("abandon"))
        attempt->abandon(QStringLiteral("interrupted by a new UpGrade"));
    else if (end == QLatin1String("delete"))
        attempt.reset();
    held->letGo.release();
    QTRY_VERIFY_WITH_TIMEOUT(held->returned, kVerdictTimeoutMs);
    drainLooks();

    if (taken) {
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.first().first().toString(), QStringLiteral("find serial"));
        QTRY_VERIFY_WITH_TIMEOUT(!device->bootMessages().isEmpty(), kVerdictTimeoutMs);
        attempt->abandon(QStringLiteral("test over"));
        return;
    }
    QCoreApplication::processEvents();
    QCOMPARE(status.size(), 0);
    QCOMPARE(finished.size(), 0);
    if (attempt)
        QVERIFY(!attempt->findChild<QSerialPort *>()->isOpen());
    // nothing reached the device
    QCOMPARE(device->bootMessages(), QStringList());
}

void TestAttemptPortSearch::givenLookIsTheWholeSearch_data()
{
    QTest::addColumn<bool>("atTick");
    QTest::newRow("looked at the tick") << true;
    QTest::newRow("looked on the pool") << false;
}

// the look names the port with a position of its own: the attempt opens that port, records
// what the look said of it, and never lists the serial ports nor reads the position again
void TestAttemptPortSearch::givenLookIsTheWholeSearch()
{
    QFETCH(bool, atTick);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = plugInBootMode(usb, QStringLiteral("SN-4"));
    QVERIFY(device);
    const QByteArray image = makeImage(3000, false, emu::kDefaultChipModel);

    auto listings = std::make_shared<std::atomic<int>>(0);
    auto looks = std::make_shared<std::atomic<int>>(0);
    AttemptSetup setup = setupFor(image);
    setup.listPorts = [listings] {
        ++*listings;
        return QSerialPortInfo::availablePorts();
    };
    setup.acceptsPort = [](const QSerialPortInfo &) { return false; };
    const FoundBootPort there{usb.portName(*device), QStringLiteral("SN-4"), QStringLiteral("9-9.9")};
    // nothing at first, as before the boot port's event has come
    setup.lookForPorts = [looks, there] {
        return ++*looks < 3 ? QList<FoundBootPort>() : QList<FoundBootPort>{there};
    };
    setup.searchesAtTick = atTick;
    UpgradeAttempt attempt(setup);
    QSignalSpy finished(&attempt, &UpgradeAttempt::finished);
    attempt.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kVerdictTimeoutMs);
    const AttemptOutcome outcome = finished.first().first().value<AttemptOutcome>();
    QCOMPARE(outcome.verdict, AttemptVerdict::Success);
    QCOMPARE(device->flash(), flashWith(image));
    QCOMPARE(outcome.record.portName, there.portName);
    QCOMPARE(outcome.portPosition, there.position);
    QCOMPARE(outcome.portSerial, there.serialNumber);
    QVERIFY(*looks >= 3);
    QCOMPARE(listings->load(), 0);
}

QTEST_MAIN(TestAttemptPortSearch)
#include "test_attempt_port_search.moc"
