#include "line_station.h"

#include "factory/factory_link.h"
#include "hid/position_order.h"
#include "line/record_room.h"
#include "station/port_pipeline.h"
#include "station/verdict_writer.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>

namespace {

struct Listing {
    QList<ListedDevice> devices;
    qint64 startedAtMs = 0;
};

} // namespace

const QString LineStation::kInterrupted = QStringLiteral("interrupted by a signal");

LineStation::LineStation(const StationJob &job, const QString &historyFile, QObject *parent)
    : QObject(parent)
    , stationJob(job)
    , historyPath(historyFile)
    , writer(std::make_unique<VerdictWriter>(job, historyFile))
    , scanTimer(new QTimer(this))
{
    qRegisterMetaType<PortResult>();
    scanTimer->setInterval(job.scanPeriod);
    connect(scanTimer, &QTimer::timeout, this, &LineStation::scan);
    for (const QString &position : job.namedPorts) {
        if (pipelines.size() < kMaxPorts)
            addPort(position);
    }
}

LineStation::~LineStation()
{
    for (PortPipeline *port : qAsConst(pipelines)) {
        const std::optional<AttemptRecord> record = port->abandon(QStringLiteral("station closed"));
        if (record)
            writer->recordNow(*record);
    }
    // every log and record is written; what they would still report here goes nowhere
    writer.reset();
}

qint64 LineStation::failedHistoryWrites() const
{
    return writer ? writer->failedWrites() : 0;
}

void LineStation::setFactory(FactoryLink *factory)
{
    factoryLink = factory;
    for (PortPipeline *port : qAsConst(pipelines))
        checkUnitsOn(port);
}

void LineStation::checkUnitsOn(PortPipeline *port)
{
    if (!factoryLink || !factoryLink->checksUnits())
        return;
    const QString position = port->position();
    port->setUnitCheck([this, position](const QString &serial, PortPipeline::CheckAnswer answer) {
        if (!factoryLink) {
            answer(false, QStringLiteral("the factory link is closed"));
            return;
        }
        factoryLink->checkUnit(factoryUnit(serial, position),
                               [answer](const UnitAdmission &admission) { answer(admission.allowed, admission.reason); });
    });
}

CfxUnit LineStation::factoryUnit(const QString &serial, const QString &position) const
{
    return CfxUnit{serial.isEmpty() ? position : serial, position, int(pipelines.keys().indexOf(position)) + 1};
}

void LineStation::start()
{
    // the units the history saw pass with this image, and no other unit since at their position
    passedBefore = PassedBefore(historyPath, stationJob.image);
    for (PortPipeline *port : qAsConst(pipelines))
        leaveAlonePassedUnit(port);
    sinceStart.start();
    scanTimer->start();
    scan();
}

void LineStation::stop()
{
    if (stopping)
        return;
    stopping = true;
    scanTimer->stop();
    for (PortPipeline *port : qAsConst(pipelines))
        port->stop();
    emitStoppedWhenIdle();
}

void LineStation::interrupt()
{
    stopping = true;
    scanTimer->stop();
    for (PortPipeline *port : qAsConst(pipelines))
        port->interrupt(kInterrupted);
    emitStoppedWhenIdle();
}

void LineStation::emitStoppedWhenIdle()
{
    if (!stopping || stoppedSent)
        return;
    if (std::any_of(pipelines.cbegin(), pipelines.cend(), [](const PortPipeline *port) { return port->isBusy(); }))
        return;
    stoppedSent = true;
    emit stopped();
}

void LineStation::scan()
{
    // one listing at a time; it blocks for the HID and serial enumerations, so never here
    if (listing)
        return;
    listing = true;
    auto *watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher] {
        watcher->deleteLater();
        listing = false;
        const Listing result = watcher->result();
        listed(result.devices, result.startedAtMs);
    });
    const auto home = stationJob.homeVendor;
    const auto custom = stationJob.customVendor;
    watcher->setFuture(QtConcurrent::run([home, custom] {
        Listing result;
        QElapsedTimer clock;
        clock.start();
        result.startedAtMs = clock.msecsSinceReference();
        result.devices = listDevices(home, custom);
        return result;
    }));
}

void LineStation::listed(const QList<ListedDevice> &devices, qint64 listedAtMs)
{
    if (stopping)
        return;
    QMap<QString, QList<ListedDevice>> byPosition;
    QStringList alone;
    int unknown = 0;
    for (const ListedDevice &device : devices) {
        if (device.position.isEmpty()) {
            ++unknown;
            continue;
        }
        const bool ours = stationJob.ports.allows(device.position)
                          && (pipelines.contains(device.position) || pipelines.size() < kMaxPorts);
        if (!ours) {
            if (!alone.contains(device.position))
                alone << device.position;
            continue;
        }
        byPosition[device.position] << device;
    }
    for (auto it = byPosition.cbegin(); it != byPosition.cend(); ++it) {
        if (!pipelines.contains(it.key()))
            addPort(it.key());
    }
    // every port looks, also at an empty position: its unit may have left
    for (PortPipeline *port : qAsConst(pipelines))
        port->seen(byPosition.value(port->position()), listedAtMs);
    std::sort(alone.begin(), alone.end(), positionBefore);
    if (alone != lastLeftAlone || unknown != lastUnknown) {
        lastLeftAlone = alone;
        lastUnknown = unknown;
        emit leftAlone(alone, unknown);
    }
}

PortPipeline *LineStation::addPort(const QString &position)
{
    auto *port = new PortPipeline(position, stationJob, this);
    pipelines.insert(position, port);
    portCounts.insert(position, PortCounts());
    connect(port, &PortPipeline::finished, this, &LineStation::portDone);
    connect(port, &PortPipeline::started, this, [this, position](const QString &serial) {
        if (factoryLink)
            transactions.insert(position, factoryLink->unitStarted(factoryUnit(serial, position)));
    });
    checkUnitsOn(port);
    port->setRoomCheck([this] { return roomProblem(); });
    emit portAdded(position);
    leaveAlonePassedUnit(port);
    return port;
}

QString LineStation::roomProblem() const
{
    QStringList folders{stationJob.logDir};
    if (!historyPath.isEmpty())
        folders.prepend(QFileInfo(historyPath).absolutePath());
    const int busy = int(std::count_if(pipelines.cbegin(), pipelines.cend(),
                                       [](const PortPipeline *port) { return port->isBusy(); }));
    return recordRoomProblem(folders, busy + 1, stationJob.image.bytes.size());
}

void LineStation::leaveAlonePassedUnit(PortPipeline *port)
{
    const QString serial = passedBefore.take(port->position());
    if (!serial.isEmpty())
        port->leaveAlonePassedUnit(serial);
}

void LineStation::portDone(PortResult result)
{
    PortCounts &count = portCounts[result.position];
    // a unit the station stopped waiting for was flashed and checked: its record says success
    if (result.verdict == PortVerdict::Passed || result.verdict == PortVerdict::RestartUnseen) {
        ++count.passed;
        ++passed;
    } else {
        ++count.failed;
        ++failed;
    }
    writer->write(result, count.passed, count.failed, this, [this](const PortResult &written) {
        if (factoryLink && transactions.contains(written.position))
            factoryLink->unitEnded(transactions.take(written.position), factoryUnit(written.serial, written.position),
                                   cfxOutcomeOf(written.outcome.record));
        emit portFinished(written);
        emitStoppedWhenIdle();
    });
}
