#pragma once

#include "device_choice.h"
#include "flash_options.h"
#include "run_report.h"

#include "line/attempt_records.h"
#include "line/image_admission.h"
#include "line/passed_before.h"
#include "line/sent_image.h"
#include "line/unit_tracking.h"
#include "upgrade/attempt.h"
#include "history/attempt_record.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <optional>

class DeviceMonitor;
class FactoryLink;
class QTimer;
class StationHistory;
class UpgradeAttempt;
struct AttemptOutcome;
struct BootSwitch;
struct ListedDevice;
struct UnitAdmission;

// One run of firmware-line-flash: reads the image, opens the history, learns of devices from
// udev's events (or, when its monitor cannot be opened, lists the bus every scan period), switches each one it takes into its boot loader and runs one
// UpgradeAttempt per device, whose boot port is the one on the device's own USB position.
// Writes failure logs and history records as the window does, tells the report what
// happens, and ends with finished(exit code).
//
// Several devices run at once, one per position. A unit that had an attempt is not taken
// again while it stays on the bus. The bus's events, a bus listing and each HID switch run on
// worker threads,
// so they never hold up the replies of the attempts in progress.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    // the status message and record of an attempt the second signal ends
    static const QString kInterrupted;

    FlashRun(const FlashOptions &options, RunReport &report, QObject *parent = nullptr);
    ~FlashRun() override;

    // reads the image and opens the history, then starts looking; a refused image or a
    // history that cannot be written ends the run at once
    void start();
    // the first SIGINT or SIGTERM: no new device; the attempts in progress end normally
    void stop();
    // the second: the attempts in progress end now, each recorded as interrupted with its log
    void interrupt();

    bool isFinished() const { return done; }
    int exitCode() const { return end.exitCode; }

signals:
    void finished(int exitCode);

private:
    struct Running {
        UpgradeAttempt *attempt = nullptr;
        int number = 0;
        QString position;
        QString serial;
        int lastStep = -1;
        QString transaction;   // the factory's name for this unit's work
    };

    void scan();
    void listed(const QList<ListedDevice> &devices);
    // held back from its start: by position, and by each serial number it showed
    void holdBack(const QString &position, const QString &serial);
    // the release gates again before a unit starts; false when they refuse the image now,
    // which ends the run once the attempts in progress have ended
    bool imageStillAdmitted();
    bool takesMore() const;
    // before the first device: the settings file and the history; false on a station fault
    bool prepareToFlash();
    // switches the device on a worker; the attempt starts when the switch report is sent
    void startDevice(const ListedDevice &device);
    void switched(const ListedDevice &device, const BootSwitch &result, const QDateTime &startedUtc,
                  const QElapsedTimer &sinceStart);
    // devices taken, those whose check or switch is still on its way, and those left alone
    // as passed before: each is one of the devices the run deals with
    int claimed() const { return started() + end.passedBefore; }
    // devices taken, and those whose check or switch is still on its way
    int started() const { return taken + switching.size() + checking.size(); }
    // false, and the run ends as a station fault, when the disk has no room for the record
    // and failure log of `device` and of the attempts in progress
    bool roomToKeep(const ListedDevice &device);
    // a unit whose newest record at its position is a pass of this image: held back, said
    // and counted apart; false for any other unit
    bool leftAloneAsPassed(const ListedDevice &device);
    // the factory link (flash_factory.cpp): opened from the options and settings; a device
    // is started once the factory allowed it; a refused one gets its record and no attempt
    bool openFactory();
    void checkThenStart(const ListedDevice &device);
    // `askedUtc`: when the factory was asked about the unit, where a refused unit's record starts
    void admitted(const ListedDevice &device, const UnitAdmission &admission, const QDateTime &askedUtc);
    void refuse(const ListedDevice &device, const QString &reason, const QDateTime &askedUtc);
    // the record of `device` as it starts, as every record of this command begins
    RecordStart recordStart(const ListedDevice &device, const QDateTime &startedUtc, const QString &deviceSerial) const;
    void factoryStatus();
    // ends the run once what waits for the factory is sent, or after a bounded wait
    void finishAfterFactory(RunStatus status, const QString &reason, int exitCode);
    void reportStep(Running &running);
    void attemptFinished(UpgradeAttempt *attempt, const AttemptOutcome &outcome);
    // the failure log, the record and the report of an ended attempt
    void closeAttempt(const Running &running, AttemptRecord record, const QString &log, const QString &message,
                      bool passed);
    // the failure log under a name of its own; empty, said on standard error, when not saved
    QString saveLog(const QString &log, const Running &ended);
    void stationFault(const QString &reason);
    // standard output went away: with --wait no new device; the attempts in progress end as usual
    void outputGone();
    void finishIfDone();
    void finish(RunStatus status, const QString &reason, int exitCode);
    void waitTimedOut();

    const FlashOptions options;
    RunReport &report;
    DeviceCriteria criteria;
    ReleaseGates gates;
    AdmittedImage image;  // the file as admitted, named by its SHA-256
    AttemptImage sent;    // what the data frames carry
    bool allErase = kAllEraseByDefault;
    bool fastLine = false; // --fast, or FastLine in the settings file
    QString imagePath;
    bool imageInfoWanted = true;
    StationHistory *history = nullptr;
    QTimer *scanTimer = nullptr;
    DeviceMonitor *monitor = nullptr;  // the bus's events; null: the bus is listed every scan period
    bool busChanged = false;           // an event came since the last look
    QTimer *waitTimer = nullptr;

    QList<Running> running;
    std::optional<std::uint16_t> homeVendor;
    std::optional<std::uint16_t> customVendor;
    UnitTracker heldBack;
    PassedBefore passedBefore;         // empty with --again
    QHash<QString, QElapsedTimer> present; // units on the bus, since they were first seen
    QMap<QString, QSet<QString>> notStarted; // of the last listing: units of the family not taken, by why
    int taken = 0;
    QSet<QString> switching;           // positions whose device is being switched
    QSet<QString> checking;            // positions whose unit the factory is asked about
    FactoryLink *factory = nullptr;
    QString factoryProblem;            // the last one told
    bool listing = false;              // a bus listing is on its way
    QByteArray lastNodeNames;          // the kernel's node names at the last listing
    QElapsedTimer sinceListing;
    bool takingDone = false;           // no more devices: the count is reached, or a signal came
    bool stopping = false;
    bool interrupted = false;          // the second signal: attempts end as soon as they exist
    QString faultReason;               // a station fault ends the run with 3 once the attempts end
    bool outputClosed = false;         // standard output went away
    bool waitAnnounced = false;
    int closing = 0;                   // attempts being closed: the run's end waits for their report
    bool imageRefused = false;         // ... or, the image refused before a unit, with 2
    RunEnd end;
    bool done = false;
};
