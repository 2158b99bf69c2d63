// FlashRun's factory link: opened from the options and the settings file, the unit check
// before a device is started, the record of a refused unit, and the end of a run that waits
// (a bounded time) for the factory's messages to leave

#include "flash_run.h"

#include "factory/factory_link.h"
#include "factory/factory_spool.h"
#include "hid/device_listing.h"
#include "history/station_history.h"
#include "line/unit_identity.h"
#include "settings/settings.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

namespace {

// at the end of a run, the longest wait for the factory's messages to be settled; what is
// left is sent by the next run
constexpr std::chrono::seconds kLongestFactoryWait{10};

} // namespace

bool FlashRun::openFactory()
{
    QString problem;
    FactorySettings settings = readFactorySettings([](const QString &key) { return readConfigString(key); }, &problem);
    const auto given = [](QString &setting, const QString &option) {
        if (!option.isEmpty())
            setting = option;
    };
    given(settings.broker, options.factoryBroker);
    given(settings.target, options.factoryTarget);
    given(settings.handle, options.factoryHandle);
    given(settings.credentials, options.factoryCredentials);
    if (problem.isEmpty() && settings.enabled())
        factory = FactoryLink::create(settings, QDir::current().absoluteFilePath(kFactorySpoolFile),
                                      QStringLiteral(BOOT_TOOL_VERSION), this, &problem);
    if (!problem.isEmpty()) {
        report.error(problem);
        finish(RunStatus::Error, problem, kExitUsage);
        return false;
    }
    if (factory)
        connect(factory, &FactoryLink::statusChanged, this, &FlashRun::factoryStatus);
    return true;
}

void FlashRun::factoryStatus()
{
    // one line for each new trouble, never one per reconnection
    const QString problem = factory->isUp() ? QString() : factory->problem();
    if (problem == factoryProblem)
        return;
    factoryProblem = problem;
    if (!problem.isEmpty())
        report.error(QStringLiteral("%1: %2").arg(factory->statusText(), problem));
}

void FlashRun::checkThenStart(const ListedDevice &device)
{
    if (!factory || !factory->checksUnits()) {
        startDevice(device);
        return;
    }
    checking.insert(device.position);
    const QDateTime askedUtc = QDateTime::currentDateTimeUtc();
    QPointer<FlashRun> self(this);
    factory->checkUnit(CfxUnit{unitOf(device).name(), device.position, 1},
                       [self, device, askedUtc](const UnitAdmission &admission) {
                           if (self)
                               self->admitted(device, admission, askedUtc);
                       });
}

void FlashRun::admitted(const ListedDevice &device, const UnitAdmission &admission, const QDateTime &askedUtc)
{
    checking.remove(device.position);
    if (done)
        return;
    if (admission.timedOut)
        report.error(QStringLiteral("unit %1: %2").arg(unitOf(device).name(), admission.reason));
    if (!admission.allowed)
        refuse(device, admission.reason, askedUtc);
    else if (!stopping)
        startDevice(device);
    finishIfDone();
}

void FlashRun::refuse(const ListedDevice &device, const QString &reason, const QDateTime &askedUtc)
{
    const int number = ++taken;
    holdBack(device.position, device.serial);
    const QString message = factoryRefusalText(reason);
    end.failed += 1;
    end.devices += 1;

    RecordEnd recordEnd;
    recordEnd.statusMessage = message;
    recordEnd.successCount = end.passed;
    recordEnd.failCount = end.failed;
    const RecordStart start = recordStart(device, askedUtc, device.serial);
    keepRecord(history, finishRecord(refusedRecord(start, message, QDateTime::currentDateTimeUtc()), recordEnd));

    report.attemptBegin(number, device.position, device.serial);
    AttemptEnd attemptEnd;
    attemptEnd.attempt = number;
    attemptEnd.position = device.position;
    attemptEnd.serial = device.serial;
    attemptEnd.message = message;
    attemptEnd.imageSha256 = image.fileSha256;
    report.attemptEnd(attemptEnd);
}

void FlashRun::finishAfterFactory(RunStatus status, const QString &reason, int exitCode)
{
    if (!factory) {
        finish(status, reason, exitCode);
        return;
    }
    if (findChild<QTimer *>(QStringLiteral("factory wait")))
        return;
    scanTimer->stop();
    waitTimer->stop();
    auto *limit = new QTimer(this);
    limit->setObjectName(QStringLiteral("factory wait"));
    limit->setSingleShot(true);
    const auto over = [this, limit, status, reason, exitCode](bool timedOut) {
        if (done)
            return;
        limit->stop();
        const qint64 left = factory->waitingNow();
        // a link that is down has said so already, with what waits
        if (left > 0 && (timedOut || factoryProblem.isEmpty()))
            report.error(QStringLiteral("%1 factory messages wait in %2 for the next run%3")
                             .arg(left)
                             .arg(kFactorySpoolFile, timedOut ? QStringLiteral(" (not settled within %1 s)")
                                                             .arg(kLongestFactoryWait.count())
                                                       : QString()));
        finish(status, reason, exitCode);
    };
    const auto look = [this, over] {
        // a link that is down after trying is not waited for
        if (factory->waitingNow() == 0 || (!factory->isUp() && !factory->problem().isEmpty()))
            over(false);
    };
    connect(limit, &QTimer::timeout, this, [over] { over(true); });
    connect(factory, &FactoryLink::statusChanged, this, look);
    limit->start(kLongestFactoryWait);
    look();
}
