// FlashRun's attempts: the start of a device, what its attempt reports, and its end: the
// failure log, the history record and the report, as the window writes them

#include "flash_run.h"

#include "hid/device_monitor.h"

#include "factory/factory_link.h"
#include "files/save_log_file.h"
#include "hid/boot_port.h"
#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "hid/boot_switch.h"
#include "hid/usb_position.h"
#include "line/attempt_records.h"
#include "line/come_back.h"
#include "line/line_settings.h"
#include "line/unit_identity.h"
#include "settings/settings.h"
#include "upgrade/attempt_log.h"
#include "upgrade/protocol.h"
#include "upgrade/step_names.h"
#include "upgrade/upgrade_attempt.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

// the window's texts at a success, which its records keep
const QString kSuccessStatus = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
const QString kSuccessLabel = QStringLiteral("UPGRADE FIRMWARE SUCESS");

} // namespace

const QString FlashRun::kInterrupted = QStringLiteral("interrupted by a signal");

void FlashRun::startDevice(const ListedDevice &device)
{
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc();
    QElapsedTimer sinceStart;
    sinceStart.start();
    switching.insert(device.position);
    auto *watcher = new QFutureWatcher<BootSwitch>(this);
    connect(watcher, &QFutureWatcher<BootSwitch>::finished, this, [=] {
        watcher->deleteLater();
        switched(device, watcher->result(), startedUtc, sinceStart);
    });
    const QString path = device.hidPath;
    watcher->setFuture(QtConcurrent::run([path] { return switchToBootLoader(path); }));
}

void FlashRun::switched(const ListedDevice &device, const BootSwitch &result, const QDateTime &startedUtc,
                        const QElapsedTimer &sinceStart)
{
    switching.remove(device.position);
    if (done)
        return;
    if (!result.opened) {
        // a device that cannot be opened now is looked at again at the next scan; without
        // --wait the run still waits for its first device
        if (!options.wait && taken == 0 && switching.isEmpty() && !stopping && faultReason.isEmpty())
            takingDone = false;
        finishIfDone();
        return;
    }
    const QString deviceSerial = result.serial;

    AttemptSetup setup;
    setup.image = sent;
    setup.timing = lineTiming(fastLine);
    // the boot port on the device's own position: two devices never take each other's port
    const QString position = device.position;
    setup.acceptsPort = [position](const QSerialPortInfo &port) {
        return isBootPort(port) && serialPortUsbPosition(port.portName()).position == position;
    };
    // with the bus's events, the boot port they showed there, without a listing of the serial ports
    if (monitor) {
        setup.lookForPorts = bootPortLookAt(monitor->bootPorts(), position);
    }
    // asked at the query: a hand edit of the settings file meanwhile holds for it
    setup.imageInfoWanted = [] { return readWindowLineSettings().imageInfoWanted; };
    setup.record = startRecord(recordStart(device, startedUtc, deviceSerial));
    setup.sinceStart = sinceStart;

    Running started;
    started.attempt = new UpgradeAttempt(setup, this);
    started.number = ++taken;
    started.position = position;
    started.serial = deviceSerial.isEmpty() ? device.serial : deviceSerial;
    if (factory)
        started.transaction = factory->unitStarted(CfxUnit{unitOf(position, {started.serial}).name(), position, 1});
    running << started;
    holdBack(position, device.serial);
    holdBack(position, deviceSerial);
    waitTimer->stop();

    UpgradeAttempt *attempt = started.attempt;
    const auto stepMoved = [this, attempt] {
        for (Running &r : running) {
            if (r.attempt == attempt)
                reportStep(r);
        }
    };
    connect(attempt, &UpgradeAttempt::stepLabelChanged, this, stepMoved);
    connect(attempt, &UpgradeAttempt::progressChanged, this, [this, attempt, stepMoved](int value) {
        stepMoved();
        for (const Running &r : running) {
            if (r.attempt == attempt)
                report.progress(r.number, value, attempt->image().blockTotal + StepDone);
        }
    });
    connect(attempt, &UpgradeAttempt::finished, this,
            [this, attempt](const AttemptOutcome &outcome) { attemptFinished(attempt, outcome); });
    report.attemptBegin(started.number, started.position, started.serial);
    attempt->start();
    // a second signal came while the device was being switched: it is in its boot loader
    // now, so its attempt is recorded as interrupted rather than left unsaid
    if (interrupted)
        interrupt();
}

void FlashRun::reportStep(Running &r)
{
    const int step = r.attempt->step();
    if (step == r.lastStep)
        return;
    r.lastStep = step;
    report.step(r.number, step, upgradeStepName(step));
}

void FlashRun::attemptFinished(UpgradeAttempt *attempt, const AttemptOutcome &outcome)
{
    const auto it = std::find_if(running.begin(), running.end(), [&](const Running &r) { return r.attempt == attempt; });
    if (it == running.end())
        return;
    const Running ended = *it;
    running.erase(it);
    // started in its firmware, with the serial number it reported there
    heldBack.hold(unitOf(ended.position, {ended.serial, outcome.portSerial}, ended.serial));
    const bool passed = outcome.verdict == AttemptVerdict::Success;
    closeAttempt(ended, outcome.record, outcome.log, passed ? QString() : outcome.message, passed);
    attempt->deleteLater();
    finishIfDone();
}

RecordStart FlashRun::recordStart(const ListedDevice &device, const QDateTime &startedUtc,
                                  const QString &deviceSerial) const
{
    RecordImage recorded = recordImage(image, sent, allErase);
    recorded.path = imagePath;
    return recordStartOf(kFrontEndFlash, startedUtc, device, deviceSerial, recorded);
}

void FlashRun::closeAttempt(const Running &ended, AttemptRecord record, const QString &log, const QString &message,
                            bool passed)
{
    ++closing;
    (passed ? end.passed : end.failed) += 1;
    end.devices += 1;
    QString logPath;
    if (!passed) {
        // the log ends with the failure message, as the window's does
        QString closed = log;
        appendClosingMessage(closed, message);
        logPath = saveLog(closed, ended);
    }
    RecordEnd recordEnd;
    recordEnd.statusMessage = passed ? kSuccessStatus : message;
    if (passed)
        recordEnd.stepLabel = kSuccessLabel;
    recordEnd.logFile = QFileInfo(logPath).fileName();
    recordEnd.successCount = end.passed;
    recordEnd.failCount = end.failed;
    record = finishRecord(record, recordEnd);
    keepRecord(history, record);
    if (factory)
        factory->unitEnded(ended.transaction,
                           CfxUnit{unitOf(ended.position, {ended.serial}).name(), ended.position, 1},
                           cfxOutcomeOf(record));

    AttemptEnd attemptEnd;
    attemptEnd.attempt = ended.number;
    attemptEnd.position = ended.position;
    attemptEnd.serial = ended.serial;
    attemptEnd.passed = passed;
    attemptEnd.failedStep = record.failedStep;
    attemptEnd.failedStepName = record.failedStepName;
    attemptEnd.message = message;
    attemptEnd.logFile = logPath;
    attemptEnd.durationMs = record.durationMs;
    attemptEnd.imageSha256 = image.fileSha256;
    report.attemptEnd(attemptEnd);
    --closing;
}

QString FlashRun::saveLog(const QString &log, const Running &ended)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString dirPath = QDir::current().absoluteFilePath(options.logDir);
    QString savedPath;
    QString error;
    if (!QDir().mkpath(dirPath)) {
        error = QStringLiteral("cannot make the directory");
    } else if (saveLogFile(dirPath, now, log.toUtf8(), &savedPath, &error)) {
        return QDir(options.logDir).filePath(QFileInfo(savedPath).fileName());
    }
    report.error(QStringLiteral("failure log of %1 (port %2, serial %3) not saved in %4: %5")
                     .arg(now.toString(Qt::ISODate), ended.position,
                          ended.serial.isEmpty() ? QStringLiteral("-") : ended.serial, dirPath, error));
    return QString();
}

void FlashRun::stop()
{
    if (done)
        return;
    stopping = true;
    takingDone = true;
    finishIfDone();
}

void FlashRun::interrupt()
{
    if (done)
        return;
    stopping = true;
    takingDone = true;
    interrupted = true;
    while (!running.isEmpty()) {
        const Running ended = running.takeFirst();
        const AttemptRecord record = ended.attempt->abandon(kInterrupted);
        closeAttempt(ended, record, ended.attempt->log(), kInterrupted, false);
        ended.attempt->deleteLater();
    }
    finishIfDone();
}
