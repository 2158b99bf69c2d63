#pragma once

#include "hid/device_listing.h"
#include "line/passed_before.h"
#include "station/port_result.h"
#include "station/station_job.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FactoryLink;
struct CfxUnit;
#include <memory>

class PortPipeline;
class QTimer;
class VerdictWriter;

// A station: many units flashed at once, each on its own USB port. No widgets: the station
// window and the command without a window show what it reports.
//
// It lists the bus every scanPeriod, off its own thread, and hands each allowed position's
// devices to that position's PortPipeline, made when the position is first seen (or at once,
// for a position the job names exactly). A device on any other position is left alone and
// reported as such; one whose position cannot be read is never started. Each port's attempt
// runs on a thread of its own, and failure logs and records are written on another
// (VerdictWriter), so that no port's replies wait for another port or for the disk.
class LineStation : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxPorts = 16;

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
    // since start()
    qint64 runningMs() const { return sinceStart.isValid() ? sinceStart.elapsed() : 0; }

signals:
    void portAdded(const QString &position);
    // what the last listing showed that the station leaves alone: devices on positions not
    // allowed (or past kMaxPorts), and how many devices had no readable position
    void leftAlone(const QStringList &positions, int unknownPositions);
    // a port's verdict, once its failure log is saved and its record committed
    void portFinished(const PortResult &result);
    // after stop() or interrupt(): every port is idle and everything is recorded
    void stopped();

private:
    void scan();
    void listed(const QList<ListedDevice> &devices, qint64 listedAtMs);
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
