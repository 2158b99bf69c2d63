#include "flash_run.h"

#include "factory/factory_link.h"

#include "hid/boot_port.h"
#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "hid/device_monitor.h"
#include "hid/node_names.h"
#include "hid/usb_position.h"
#include "history/central_sync.h"
#include "history/record_fields.h"
#include "history/station_history.h"
#include "line/line_settings.h"
#include "line/unit_identity.h"
#include "line/record_room.h"
#include "line/sent_image.h"
#include "settings/settings.h"
#include "upgrade/protocol.h"
#include "upgrade/step_names.h"
#include "upgrade/timing.h"
#include "upgrade/upgrade_attempt.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

// a listing costs a few milliseconds: ten a second keep the line moving and the bus quiet
constexpr std::chrono::milliseconds kScanPeriod = kPortSearchPeriod;
// a device is switched no sooner than this after a scan first showed it: its firmware may
// still be starting, and a lost switch report costs the whole port search
constexpr std::chrono::milliseconds kStartGuard = kFastStartGuard;
// while nothing is on the bus, a listing is made when the kernel's nodes change, and at least
// this often
constexpr std::chrono::milliseconds kIdleListingPeriod{5000};

} // namespace

FlashRun::FlashRun(const FlashOptions &options, RunReport &report, QObject *parent)
    : QObject(parent)
    , options(options)
    , report(report)
{
    scanTimer = new QTimer(this);
    connect(scanTimer, &QTimer::timeout, this, &FlashRun::scan);
    waitTimer = new QTimer(this);
    waitTimer->setSingleShot(true);
    connect(waitTimer, &QTimer::timeout, this, &FlashRun::waitTimedOut);
    // the report may lose its output in the middle of any call: the run reacts afterwards
    report.whenOutputLost([this] { QMetaObject::invokeMethod(this, &FlashRun::outputGone, Qt::QueuedConnection); });
}

FlashRun::~FlashRun()
{
    report.whenOutputLost({});
}

void FlashRun::start()
{
    // the settings file's release gate holds here as in the window; the options can only
    // add a gate of their own
    const LineSettings settings = readWindowLineSettings();
    gates = ReleaseGates({settings.releaseList, settings.releaseKeys}, {options.releaseList, options.releaseKeys});
    allErase = options.allErase.value_or(settings.allErase);
    fastLine = options.fast || settings.fastLine;
    imagePath = QFileInfo(options.image).absoluteFilePath();
    const ImageAdmission admission = admitImage(options.image, gates);
    // a refused image is named by its hash too when it could be read
    const QString fileSha256 = admission.admitted() ? admission.image.fileSha256 : admission.release.imageSha256;
    report.runBegin(imagePath, fileSha256);
    // a vendor ID the settings file gets wrong would list no device, or another family's
    if (!settings.problems.isEmpty()) {
        const QString reason = settings.problems.join(QStringLiteral("; "));
        report.error(QStringLiteral("%1 in %2: nothing is flashed").arg(reason, kConfigFileName));
        finish(RunStatus::Error, reason, kExitUsage);
        return;
    }
    if (!admission.admitted()) {
        report.error(QStringLiteral("image %1 refused: %2").arg(options.image, admission.text()));
        finish(RunStatus::Error, admission.text(), kExitUsage);
        return;
    }
    image = admission.image;
    sent = imageToSend(image, allErase);

    // the family's vendors, as the window reads them
    homeVendor = settings.homeVendor;
    customVendor = settings.customVendor;
    criteria.vendors = repeatVendors(homeVendor, customVendor);
    criteria.anyPort = options.ports.isEmpty();
    criteria.ports = PortPattern::parse(options.ports);
    criteria.serial = options.serial;

    // the history file is made when the first device is taken; a folder that is not there
    // will not be there then either
    const QFileInfo historyFolder(QFileInfo(QDir::current().absoluteFilePath(options.history)).absolutePath());
    if (!historyFolder.isDir()) {
        const QString reason = QStringLiteral("history %1 cannot be written: no folder %2")
                                   .arg(options.history, historyFolder.filePath());
        report.error(reason);
        finish(RunStatus::Error, reason, kExitStation);
        return;
    }

    // the units the history saw pass with these bytes at their position are not taken again
    if (!options.again)
        passedBefore = PassedBefore(QDir::current().absoluteFilePath(options.history), sent);

    // the bus's events; the scan period looks at what they showed when something changed or
    // a unit's start guard or restart grace runs
    monitor = new DeviceMonitor({homeVendor, customVendor}, this);
    // looked at on the scan period's tick, as a listing was: a signal already waiting when the
    // run starts is always handled before the first look
    connect(monitor, &DeviceMonitor::changed, this, [this] { busChanged = true; });
    QString monitorError;
    if (!monitor->start(&monitorError)) {
        delete monitor;
        monitor = nullptr;
        qWarning("firmware-line-flash: %s: listing the bus every %d ms instead", qPrintable(monitorError),
                 int(kScanPeriod.count()));
    }
    scanTimer->start(kScanPeriod);
    if (options.timeout.count() > 0)
        waitTimer->start(options.timeout);
    // a listing starts at once; the events' first listing is looked at on the first tick
    if (!monitor)
        QTimer::singleShot(0, this, &FlashRun::scan);
}

bool FlashRun::prepareToFlash()
{
    if (history)
        return history->problem().isEmpty();
    // the window's settings file and the history, as the window has them once it flashes
    ensureConfigFile();
    history = new StationHistory(QDir::current().absoluteFilePath(options.history), this);
    if (!history->problem().isEmpty()) {
        stationFault(QStringLiteral("history %1 cannot be written: %2").arg(options.history, history->problem()));
        return false;
    }
    connect(history, &StationHistory::problemChanged, this, [this](const QString &problem) {
        if (!problem.isEmpty())
            stationFault(QStringLiteral("history %1 cannot be written: %2").arg(options.history, problem));
    });
    if (CentralSync *sync = startCentralSync(options.historyService, history->filePath(), this))
        connect(history, &StationHistory::committed, sync, &CentralSync::wake);
    if (!openFactory())
        return false;
    return true;
}

bool FlashRun::takesMore() const
{
    if (takingDone || stopping || !faultReason.isEmpty())
        return false;
    // without --wait: every device on an allowed port the first scan shows, else the first
    if (!options.wait)
        return started() == 0 || (!criteria.anyPort && criteria.serial.isEmpty());
    return options.count == 0 || claimed() < options.count;
}

void FlashRun::scan()
{
    // one listing at a time; it blocks for the HID and serial enumerations, so never here
    if (done || listing)
        return;
    // a listing costs a good part of a core ten times a second; waiting for a device costs
    // next to nothing as long as no node comes or goes
    const bool idle = present.isEmpty() && running.isEmpty() && switching.isEmpty() && !heldBack.holdsAny();
    if (monitor) {
        // what the events showed, in memory: nothing to look at before the first listing,
        // nor while nothing waits and nothing changed
        if (!monitor->hasListed() || (idle && !busChanged))
            return;
        busChanged = false;
        listed(monitor->devices());
        return;
    }
    const QByteArray nodes = usbNodeNames();
    if (idle && nodes == lastNodeNames && sinceListing.isValid() && sinceListing.elapsed() < kIdleListingPeriod.count())
        return;
    lastNodeNames = nodes;
    sinceListing.start();
    listing = true;
    auto *watcher = new QFutureWatcher<QList<ListedDevice>>(this);
    connect(watcher, &QFutureWatcher<QList<ListedDevice>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        listing = false;
        if (!done)
            listed(watcher->result());
    });
    const auto home = homeVendor;
    const auto custom = customVendor;
    watcher->setFuture(QtConcurrent::run([home, custom] { return listDevices(home, custom); }));
}

void FlashRun::listed(const QList<ListedDevice> &listed)
{
    QStringList busy;
    for (const Running &r : running)
        busy << r.position;
    heldBack.look(listed, busy);

    QSet<QString> seenNow;
    notStarted.clear();
    bool takeable = false;
    bool otherToTake = false; // a device to take that did not pass before
    for (const ListedDevice &device : listed) {
        const DeviceFit fit = deviceFit(device, criteria);
        if (fit == DeviceFit::NotFamily)
            continue;
        // a unit may show more than one row (its interfaces, its boot port): counted once
        if (heldBack.isHeld(device)) {
            notStarted[QStringLiteral("flashed already")].insert(unitKey(unitOf(device)));
            continue;
        }
        if (fit != DeviceFit::Take)
            notStarted[deviceFitReason(fit)].insert(unitKey(unitOf(device)));
        else
            takeable = true;
        const QString unit = unitKey(unitOf(device));
        seenNow.insert(unit);
        if (!present.contains(unit)) {
            present[unit].start();
            report.deviceSeen(device.position, device.serial);
        }
        if (fit == DeviceFit::PortNotAllowed && !criteria.serial.isEmpty()) {
            stationFault(QStringLiteral("device %1 is on port %2, which is not allowed")
                             .arg(device.serial, device.position));
            return;
        }
        if (fit == DeviceFit::Take && takesMore() && leftAloneAsPassed(device))
            continue;
        if (fit == DeviceFit::Take)
            otherToTake = true;
        if (fit != DeviceFit::Take || present.value(unit).elapsed() < kStartGuard.count())
            continue;
        const bool positionBusy = switching.contains(device.position)
                                  || std::any_of(running.cbegin(), running.cend(),
                                                 [&](const Running &r) { return r.position == device.position; });
        if (positionBusy || checking.contains(device.position) || !takesMore())
            continue;
        if (!imageStillAdmitted())
            break;
        if (!prepareToFlash() || !roomToKeep(device))
            return;
        checkThenStart(device);
    }
    for (auto it = present.begin(); it != present.end();)
        it = seenNow.contains(it.key()) ? std::next(it) : present.erase(it);

    // without --wait, the run takes what the first scan with a device to start shows; units that
    // passed before are said and left alone, and end the run only when there is nothing else
    if (!options.wait && (started() > 0 || (end.passedBefore > 0 && !otherToTake)))
        takingDone = true;
    if (!waitAnnounced && !takeable && claimed() == 0 && takesMore()) {
        waitAnnounced = true;
        const QString where = options.ports.isEmpty() ? QStringLiteral("any port") : options.ports.join(QStringLiteral(", "));
        const QString what = options.serial.isEmpty() ? QStringLiteral("a device on %1").arg(where)
                                                      : QStringLiteral("device %1 on %2").arg(options.serial, where);
        report.waiting(options.timeout.count() > 0 ? QStringLiteral("%1, at most %2 s").arg(what).arg(options.timeout.count())
                                                   : what);
    }
    finishIfDone();
}

bool FlashRun::roomToKeep(const ListedDevice &device)
{
    // room for the record and the log of this unit and of every one in progress
    const QString historyFolder = QFileInfo(QDir::current().absoluteFilePath(options.history)).absolutePath();
    const int units = running.size() + switching.size() + checking.size() + 1;
    const QString problem = recordRoomProblem({historyFolder, options.logDir}, units, sent.bytes.size());
    if (problem.isEmpty())
        return true;
    stationFault(QStringLiteral("%1; device %2 on %3 is not started")
                     .arg(problem, device.serial.isEmpty() ? QStringLiteral("-") : device.serial, device.position));
    return false;
}

bool FlashRun::leftAloneAsPassed(const ListedDevice &device)
{
    if (passedBefore.isEmpty() || device.position.isEmpty())
        return false;
    // the rule holds once per position: for the unit seen there first, if it is the one
    const QString serial = passedBefore.take(device.position);
    if (serial.isEmpty() || serial != device.serial)
        return false;
    holdBack(device.position, serial);
    ++end.passedBefore;
    report.passedBefore(device.position, serial);
    return true;
}

void FlashRun::holdBack(const QString &position, const QString &serial)
{
    heldBack.hold(unitOf(position, {serial}));
}

bool FlashRun::imageStillAdmitted()
{
    if (imageRefused)
        return false;
    const ImageAdmission admission = readmitImage(image, gates);
    if (admission.admitted()) {
        image = admission.image;
        return true;
    }
    imageRefused = true;
    takingDone = true;
    report.error(QStringLiteral("image %1 refused: %2").arg(options.image, admission.text()));
    faultReason = admission.text();
    return false;
}

void FlashRun::waitTimedOut()
{
    // an attempt that runs is no wait for a device; its end starts the wait afresh
    if (!running.isEmpty() || !switching.isEmpty() || !checking.isEmpty())
        return;
    QString reason = QStringLiteral("no device within %1 s").arg(options.timeout.count());
    // what was there, and why it was not taken
    int seen = 0;
    QStringList why;
    for (auto it = notStarted.cbegin(); it != notStarted.cend(); ++it) {
        seen += it.value().size();
        why << QStringLiteral("%1 %2").arg(it.value().size()).arg(it.key());
    }
    if (seen > 0)
        reason += QStringLiteral(" (%1 seen but not started: %2)")
                      .arg(seen == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(seen),
                           why.join(QStringLiteral(", ")));
    stationFault(reason);
}

void FlashRun::stationFault(const QString &reason)
{
    if (!faultReason.isEmpty() || done)
        return;
    faultReason = reason;
    takingDone = true;
    report.error(reason);
    if (factory)
        factory->faultOccurred(reason);
    finishIfDone();
}

void FlashRun::outputGone()
{
    if (done || outputClosed)
        return;
    outputClosed = true;
    // a run that waits for device after device takes no more; a run for the devices at hand
    // still flashes them, as its caller asked
    if (options.wait) {
        takingDone = true;
        report.error(QStringLiteral("standard output closed: no new device is started"));
    } else {
        report.error(QStringLiteral("standard output closed: the run goes on without it"));
    }
    finishIfDone();
}

void FlashRun::finishIfDone()
{
    // an attempt being closed has its attempt_end written before the run's end
    if (done || closing > 0)
        return;
    if (!running.isEmpty() || !switching.isEmpty() || !checking.isEmpty())
        return;
    if (options.wait && options.count > 0 && taken + end.passedBefore >= options.count)
        takingDone = true;
    if (!takingDone) {
        // the next device is waited for again from now
        if (options.timeout.count() > 0 && !waitTimer->isActive())
            waitTimer->start(options.timeout);
        return;
    }
    if (stopping)
        finishAfterFactory(RunStatus::Stopped, QStringLiteral("stopped by a signal"), kExitSignal);
    else if (!faultReason.isEmpty())
        finishAfterFactory(RunStatus::Error, faultReason, imageRefused ? kExitUsage : kExitStation);
    else if (outputClosed && end.devices == 0)
        finish(RunStatus::Error, QStringLiteral("standard output closed before any device was flashed"),
               kExitStation);
    else
        finishAfterFactory(RunStatus::Completed, QString(), end.failed > 0 ? kExitDeviceFailed : kExitPassed);
}

void FlashRun::finish(RunStatus status, const QString &reason, int exitCode)
{
    done = true;
    // a record the history could not take is said, unit by unit, before the run's end
    if (history) {
        for (const AttemptRecord &record : history->takeUnsaved())
            report.error(StationHistory::unsavedRecordText(record));
    }
    scanTimer->stop();
    waitTimer->stop();
    end.status = status;
    end.reason = reason;
    end.exitCode = exitCode;
    report.runEnd(end);
    emit finished(exitCode);
}
