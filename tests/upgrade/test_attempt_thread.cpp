#include "attempt_driver.h"
#include "files/image_rules.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/attempt_thread.h"

#include <QSemaphore>
#include <QSerialPort>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// Attempts on threads of their own: one whose thread is held up holds up no other, and
// nothing an attempt reports comes after its end has been taken.

namespace {

constexpr int kVerdictTimeoutMs = 20000;
// only a hold that is never let go lasts this long
constexpr int kHoldLimitMs = 60000;

std::shared_ptr<emu::FamilyDevice> plugInBootMode(EmulatedLine &usb, const QString &serial)
{
    emu::FamilyDeviceOptions device = familyDevice(serial);
    device.initialMode = emu::Mode::BootLoader;
    return usb.plug(device);
}

// an attempt that opens only the boot port of `device`
AttemptSetup setupFor(EmulatedLine &usb, const emu::FamilyDevice &device, const QByteArray &image)
{
    AttemptSetup setup;
    setup.image = AttemptImage{image, blockCount(image.size()), isBootImage(image)};
    setup.timing = kFastLineTiming;
    const QString portName = usb.portName(device);
    setup.acceptsPort = [portName](const QSerialPortInfo &info) { return info.portName() == portName; };
    return setup;
}

AttemptOutcome outcomeOf(const QSignalSpy &finished)
{
    return finished.first().first().value<AttemptOutcome>();
}

} // namespace

class TestAttemptThread : public QObject
{
    Q_OBJECT

private slots:
    void heldAttemptHoldsUpNoOther();
    void abandonTakesWhatIsOnItsWay_data();
    void abandonTakesWhatIsOnItsWay();
    void deletedAttemptReportsNothing();
};

// One attempt's thread is held in the middle of its exchange (the image-info question it asks
// after the stop of a boot image); another attempt flashes its own device to the verdict
// meanwhile. Let go, the first one ends as well.
void TestAttemptThread::heldAttemptHoldsUpNoOther()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto heldDevice = plugInBootMode(usb, QStringLiteral("SN-1"));
    const auto otherDevice = plugInBootMode(usb, QStringLiteral("SN-2"));
    QVERIFY(heldDevice && otherDevice);
    const QByteArray bootImage = makeImage(3000, true, emu::kDefaultChipModel);
    const QByteArray image = makeImage(3000, false, emu::kDefaultChipModel);

    QSemaphore entered;
    QSemaphore letGo;
    std::atomic<bool> released{false};
    AttemptSetup heldSetup = setupFor(usb, *heldDevice, bootImage);
    heldSetup.imageInfoWanted = [&] {
        entered.release();
        letGo.tryAcquire(1, kHoldLimitMs);
        released = true;
        return false;
    };
    AttemptOnThread held(heldSetup, QStringLiteral("held"));
    QSignalSpy heldFinished(&held, &AttemptOnThread::finished);
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(entered.available() > 0, kVerdictTimeoutMs);

    AttemptOnThread other(setupFor(usb, *otherDevice, image), QStringLiteral("other"));
    QSignalSpy otherFinished(&other, &AttemptOnThread::finished);
    other.start();
    QTRY_COMPARE_WITH_TIMEOUT(otherFinished.size(), 1, kVerdictTimeoutMs);
    QVERIFY2(!released, "the other attempt had to wait for the held one");
    QCOMPARE(outcomeOf(otherFinished).verdict, AttemptVerdict::Success);
    QCOMPARE(otherDevice->flash(), flashWith(image));
    QCOMPARE(heldFinished.size(), 0);

    letGo.release();
    QTRY_COMPARE_WITH_TIMEOUT(heldFinished.size(), 1, kVerdictTimeoutMs);
    QCOMPARE(outcomeOf(heldFinished).verdict, AttemptVerdict::Success);
    QCOMPARE(heldDevice->flash(), flashWith(bootImage));
}

void TestAttemptThread::abandonTakesWhatIsOnItsWay_data()
{
    QTest::addColumn<bool>("verdictGiven"); // whether the attempt gave its verdict before

    QTest::newRow("running: abandoned, its port let go") << false;
    QTest::newRow("verdict on its way: delivered, nothing abandoned") << true;
}

// abandon() ends a running attempt with its record and closes its port on the attempt's own
// thread; when the verdict has been given but not yet delivered here, it delivers it instead,
// so that the caller never loses an attempt's end
void TestAttemptThread::abandonTakesWhatIsOnItsWay()
{
    QFETCH(bool, verdictGiven);
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("SN-3"));
    options.initialMode = emu::Mode::BootLoader;
    if (!verdictGiven)
        options.bootLoader.faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::ChipModel};
    const auto device = usb.plug(options);
    QVERIFY(device);

    AttemptSetup setup = setupFor(usb, *device, makeImage(3000, false, emu::kDefaultChipModel));
    // the verdict comes a whole step period after the reset's acknowledgement
    setup.timing = kStandardTiming;
    AttemptOnThread attempt(setup, QStringLiteral("attempt"));
    QSignalSpy finished(&attempt, &AttemptOnThread::finished);
    attempt.start();
    const QString last = verdictGiven ? QStringLiteral("ZRST") : QStringLiteral("CHP");
    QTRY_VERIFY_WITH_TIMEOUT(!device->bootMessages().isEmpty() && device->bootMessages().last() == last,
                             kVerdictTimeoutMs);
    if (verdictGiven) {
        // the device acknowledges the reset; the verdict follows on the attempt's thread while
        // this one takes no event
        QTest::qWait(200);
        QCOMPARE(finished.size(), 0);
        QThread::msleep(kStandardTiming.verdictDelay.count() + 1000);
        QCOMPARE(finished.size(), 0);
    }

    const std::optional<AttemptRecord> record = attempt.abandon(QStringLiteral("station closed"));
    if (verdictGiven) {
        QVERIFY(!record);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(outcomeOf(finished).verdict, AttemptVerdict::Success);
        return;
    }
    QVERIFY(record);
    QCOMPARE(record->statusMessage, QStringLiteral("station closed"));
    QCOMPARE(record->portName, usb.portName(*device));
    // let go: another program can open it now
    QSerialPort port(usb.portName(*device));
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    port.close();
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
}

// an attempt deleted while it runs takes its port down with it, and what it reported last
// goes nowhere
void TestAttemptThread::deletedAttemptReportsNothing()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = plugInBootMode(usb, QStringLiteral("SN-4"));
    QVERIFY(device);
    auto attempt = std::make_unique<AttemptOnThread>(
        setupFor(usb, *device, makeImage(3000, false, emu::kDefaultChipModel)), QStringLiteral("attempt"));
    int reports = 0;
    QObject receiver;
    connect(attempt.get(), &AttemptOnThread::progressChanged, &receiver, [&reports] { ++reports; });
    attempt->start();
    // in the middle of its frames: it reports progress all the time
    QTRY_VERIFY_WITH_TIMEOUT(device->bootMessages().size() > 8, kVerdictTimeoutMs);
    QThread::msleep(50);
    const int before = reports;
    attempt.reset();
    QCoreApplication::processEvents();
    QCOMPARE(reports, before);
    QSerialPort port(usb.portName(*device));
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

QTEST_MAIN(TestAttemptThread)
#include "test_attempt_thread.moc"
