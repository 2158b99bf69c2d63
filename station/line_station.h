#pragma once

#include "hid/device_listing.h"
#include "line/passed_before.h"
#include "station/flap_watch.h"
#include "station/port_result.h"
#include "station/station_job.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FactoryLink;
struct CfxUnit;
#include <memory>

class DeviceMonitor;
class PortPipeline;
class QTimer;
class VerdictWriter;

// A station: many units flashed at once, each on its own USB port. No widgets: the station
// window and the command without a window show what it reports.
//
// It learns of the devices on the bus from udev's events (DeviceMonitor: one full listing at
// the start and after lost events, then each device read once, when it arrives) and hands
// each allowed position's devices to that position's PortPipeline when they change there,
// the pipeline made when the position is first seen (or at once, for a position the job
// names exactly). When udev's monitor cannot be opened, it says so (busNotice) and lists the
// bus every scanPeriod instead, off its own thread. A position whose devices come and go many
// times a second (a flapping connector) is left alone until it settles, and its tile says so. A device on any other position is left alone and
// reported as such; one whose position cannot be read is never started. Each port's attempt
// runs on a thread of its own, and failure logs and records are written on another
// (VerdictWriter), so that no port's replies wait for another port or for the disk.
class LineStation : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxPorts = 32;
    // a port's note while its connector flaps, and once it has settled
    static const QString kFlapping;
    static const QString kSettled;

    struct PortCounts {
        int passed = 0; // passed, and flashed when the station stopped before their restart
        int failed = 0; // failures and units that did not restart
    };

    // records go to the history file `historyFile` (opened at once); empty: none are kept
    LineStation(const StationJob &job, const QString &historyFile, QObject *parent = nullptr);
    // running attempts are abandoned and recorded as such; returns once every record is written
    ~LineStation() override;

    // the status message and record of an attempt interrupt() ends
    static const QString kInterrupted;

    // starts listing the bus
    void start();
    // tells `factory` (when given) each unit's start and record, for as long as it lives, and
    // asks it about each unit first when it checks units
    void setFactory(FactoryLink *factory);
    // no new unit: units being flashed go on to their verdict, units waiting to come back are
    // recorded at once as flashed and not yet seen to restart; stopped() follows when every
    // port is idle
    void stop();
    // as stop(), and units being flashed end at once, recorded as interrupted with their log
    void interrupt();
    bool isStopping() const { return stopping; }

    const StationJob &job() const { return stationJob; }
    QStringList positions() const { return pipelines.keys(); }
    PortPipeline *pipeline(const QString &position) const { return pipelines.value(position); }
    PortCounts counts(const QString &position) const { return portCounts.value(position); }
    int passedTotal() const { return passed; }
    int failedTotal() const { return failed; }
    // records that could not be committed when they were made; read from any thread
    qint64 failedHistoryWrites() const;
    // what the station says of how it learns of the bus, when that is not by udev's events
    // (empty when it is)
    QString busNoticeText() const { return busNoteText; }
    // the bus's events, once start() has opened udev's monitor; null when it lists the bus
    DeviceMonitor *deviceMonitor() const { return monitor; }
    bool isFlapping(const QString &position) const { return flaps.isFlapping(position); }
    // since start()
    qint64 runningMs() const { return sinceStart.isValid() ? sinceStart.elapsed() : 0; }

signals:
    void portAdded(const QString &position);
    // what the last listing showed that the station leaves alone: devices on positions not
    // allowed (or past kMaxPorts), and how many devices had no readable position
    void leftAlone(const QStringList &positions, int unknownPositions);
    // how the station learns of the bus, when that is not by udev's events: a line for people
    void busNotice(const QString &text);
    // a port's verdict, once its failure log is saved and its record committed
    void portFinished(const PortResult &result);
    // after stop() or interrupt(): every port is idle and everything is recorded
    void stopped();

private:
    void scan();
    // the devices at the positions in `only` changed (every position when null)
    void listed(const QList<ListedDevice> &devices, qint64 listedAtMs, const QSet<QString> *only = nullptr);
    // the bus's events at these positions, with how many
    void busChanged(const QHash<QString, int> &events);
    // what is at `position` now, shown to its port (unless it flaps)
    void offer(const QString &position);
    // looks again at `position` once a unit's grace for its restart is over
    void offerLater(const QString &position);
    void settleFlaps();
    PortPipeline *addPort(const QString &position);
    // a unit the history saw pass last at a position, with this job's image: left alone
    // while it stays there after a restart of the station
    void leaveAlonePassedUnit(PortPipeline *port);
    // the unit check of the factory link, when it has one, before each unit of `port`
    void checkUnitsOn(PortPipeline *port);
    // the room for one more unit's record and log, next to those of the ports busy now
    QString roomProblem() const;
    // a unit as the factory names it: its serial number, or its position without one
    CfxUnit factoryUnit(const QString &serial, const QString &position) const;
    void portDone(PortResult result);
    void emitStoppedWhenIdle();

    const StationJob stationJob;
    const QString historyPath;  // empty: no records are kept
    std::unique_ptr<VerdictWriter> writer;
    QPointer<FactoryLink> factoryLink;
    QMap<QString, QString> transactions; // the factory's transaction of each port's unit
    QMap<QString, PortPipeline *> pipelines;
    QMap<QString, PortCounts> portCounts;
    QTimer *scanTimer;
    DeviceMonitor *monitor = nullptr;
    QString busNoteText;
    bool offeredAll = false;
    FlapWatch flaps;
    QTimer *settleTimer;
    QMap<QString, QTimer *> lookAgain;
    bool listing = false;
    int passed = 0;
    int failed = 0;
    QElapsedTimer sinceStart;
    PassedBefore passedBefore;
    QStringList lastLeftAlone;
    int lastUnknown = -1;
    bool stopping = false;
    bool stoppedSent = false;
};
