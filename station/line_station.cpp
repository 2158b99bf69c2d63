/*
 * Leads devices to the ports and verdicts back out. News of the bus comes either from udev through
 * busChanged() or from periodic listings through scan(); both end in listed(), which makes the
 * missing pipelines and shows each port its devices. A finished attempt returns through portDone()
 * to the writer, whose callback tells the factory and then emits portFinished(). A null `monitor`
 * means the listing path, and `stopping` keeps further devices from the ports on either path.
 */
#include "line_station.h"

#include "factory/factory_link.h"
#include "hid/device_monitor.h"
#include "hid/position_order.h"
#include "line/record_room.h"
#include "line/unit_identity.h"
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

// The same clock and reference as the start time in scan(), so the times that seen() gets from
// either path can be compared.
qint64 monotonicNowMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// how often a flapping position is looked at to learn whether it has settled
constexpr int kSettleCheckMs = 250;

} // namespace

const QString LineStation::kInterrupted = QStringLiteral("interrupted by a signal");
const QString LineStation::kFlapping = QStringLiteral("connector flapping: left alone until it settles");
const QString LineStation::kSettled = QStringLiteral("connector settled");

LineStation::LineStation(const StationJob &job, const QString &historyFile, QObject *parent)
    : QObject(parent)
    , stationJob(job)
    , historyPath(historyFile)
    , writer(std::make_unique<VerdictWriter>(job, historyFile))
    , scanTimer(new QTimer(this))
    , settleTimer(new QTimer(this))
{
    // Lets a PortResult travel through queued connections between threads.
    qRegisterMetaType<PortResult>();
    scanTimer->setInterval(job.scanPeriod);
    connect(scanTimer, &QTimer::timeout, this, &LineStation::scan);
    settleTimer->setInterval(kSettleCheckMs);
    connect(settleTimer, &QTimer::timeout, this, &LineStation::settleFlaps);
    // Nobody can be connected yet, so portAdded() for these ports reaches no one: a caller finds
    // them through positions().
    for (const QString &position : job.namedPorts) {
        if (pipelines.size() < kMaxPorts)
            addPort(position);
    }
}

LineStation::~LineStation()
{
    // An attempt ended here does not pass through portDone(): its record goes straight to the
    // writer, which therefore has to outlive this loop. The pipelines themselves are children,
    // deleted after this body.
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
    // The writer is null once the destructor has begun to reset it.
    return writer ? writer->failedWrites() : 0;
}

void LineStation::setFactory(FactoryLink *factory)
{
    // Covers the ports that exist now; addPort() does the same for later ones.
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
        // The link may have been destroyed since the check was set. The unit is then refused, so
        // that the port still gets an answer.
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
    // The last field is the position's place, from 1, among the station's positions in text order:
    // with "1-10" and "1-2", "1-2" is 2. It can shift when a port is added, and is 0 for a
    // position without a port.
    return CfxUnit{unitOf(position, {serial}).name(), position, int(pipelines.keys().indexOf(position)) + 1};
}

void LineStation::start()
{
    // the units the history saw pass with this image, and no other unit since at their position
    passedBefore = PassedBefore(historyPath, stationJob.image);
    // Ports named by the job were made in the constructor, when `passedBefore` was still empty;
    // later ports ask for their unit in addPort().
    for (PortPipeline *port : qAsConst(pipelines))
        leaveAlonePassedUnit(port);
    sinceStart.start();
    monitor = new DeviceMonitor({stationJob.homeVendor, stationJob.customVendor}, this);
    connect(monitor, &DeviceMonitor::changed, this, &LineStation::busChanged);
    QString error;
    if (monitor->start(&error)) {
        for (PortPipeline *port : qAsConst(pipelines))
            port->setBootPorts(monitor->bootPorts());
        return;
    }
    // offer() and listed() take a null `monitor` to mean that the bus is being listed, so a failed
    // one must not stay.
    delete monitor;
    monitor = nullptr;
    // the bus is listed as before: every scanPeriod
    busNoteText = QStringLiteral("%1: listing the bus every %2 ms instead").arg(error).arg(stationJob.scanPeriod.count());
    qWarning("firmware-line-station: %s", qPrintable(busNoteText));
    emit busNotice(busNoteText);
    scanTimer->start();
    // the first listing at the event loop's next turn: a station short of descriptors or threads
    // at this moment lists once that has passed
    QTimer::singleShot(0, this, &LineStation::scan);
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

// Unlike stop(), this has no early return, so that it still reaches the ports when stop() came
// before it.
void LineStation::interrupt()
{
    stopping = true;
    scanTimer->stop();
    for (PortPipeline *port : qAsConst(pipelines))
        port->interrupt(kInterrupted);
    emitStoppedWhenIdle();
}

// Asked after stop(), after interrupt() and after each written verdict; `stoppedSent` keeps the
// signal to one. With no busy port, stopped() is emitted from within stop() itself, so connect to
// it beforehand.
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
    // Connected before setFuture(), so that a listing that ends quickly is not missed.
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher] {
        watcher->deleteLater();
        listing = false;
        const Listing result = watcher->result();
        listed(result.devices, result.startedAtMs);
    });
    // Copies, so that the worker thread never touches the station, which may be gone before the
    // listing ends.
    const auto home = stationJob.homeVendor;
    const auto custom = stationJob.customVendor;
    watcher->setFuture(QtConcurrent::run([home, custom] {
        Listing result;
        QElapsedTimer clock;
        clock.start();
        // Taken before the enumeration, so that the listing is not dated later than what it read.
        result.startedAtMs = clock.msecsSinceReference();
        result.devices = listDevices(home, custom);
        return result;
    }));
}

void LineStation::busChanged(const QHash<QString, int> &events)
{
    if (stopping || !monitor)
        return;
    const qint64 now = monotonicNowMs();
    QSet<QString> changed;
    for (auto it = events.cbegin(); it != events.cend(); ++it) {
        // Asked before count(), which may set the mark: the note and the timer belong to the
        // change from quiet to flapping, not to each further burst.
        const bool flapped = flaps.isFlapping(it.key());
        if (!flaps.count(it.key(), it.value(), now)) {
            changed << it.key();
            continue;
        }
        if (!flapped) {
            if (PortPipeline *port = pipelines.value(it.key()))
                port->showNote(kFlapping);
            settleTimer->start();
        }
    }
    // the first listing: every port looks, also at an empty position
    const bool all = !offeredAll;
    offeredAll = true;
    listed(monitor->devices(), now, all ? nullptr : &changed);
}

// Called from timers and queued signals, so everything is tested again: the station may have
// stopped, or the connector begun to flap, since the look was asked for. When the bus is listed,
// this does nothing and the next listing serves instead.
void LineStation::offer(const QString &position)
{
    PortPipeline *port = pipelines.value(position);
    if (stopping || !monitor || !port || flaps.isFlapping(position))
        return;
    port->seen(monitor->devicesAt(position), monotonicNowMs());
}

// One timer per position, restarted by each call, so the look follows the latest change. offer()
// does not call this again, so a look does not arm another one.
void LineStation::offerLater(const QString &position)
{
    QTimer *&timer = lookAgain[position];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        // a little after the grace, so that the unit's time is surely over
        timer->setInterval(int(UnitTracker::kComeBackGrace.count()) + 100);
        connect(timer, &QTimer::timeout, this, [this, position] { offer(position); });
    }
    timer->start();
}

void LineStation::settleFlaps()
{
    // settle() has already dropped the mark, so the offer() below is not turned away and the port
    // sees what is there now.
    for (const QString &position : flaps.settle(monotonicNowMs())) {
        if (PortPipeline *port = pipelines.value(position))
            port->showNote(kSettled);
        offer(position);
    }
    if (!flaps.anyFlapping())
        settleTimer->stop();
}

// Groups the devices by position, makes the ports that are missing, then lets the ports look, and
// reports what was left alone only when that differs from the last report.
void LineStation::listed(const QList<ListedDevice> &devices, qint64 listedAtMs, const QSet<QString> *only)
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
            // A position with several devices is reported once.
            if (!alone.contains(device.position))
                alone << device.position;
            continue;
        }
        byPosition[device.position] << device;
    }
    for (auto it = byPosition.cbegin(); it != byPosition.cend(); ++it) {
        if (pipelines.contains(it.key()))
            continue;
        PortPipeline *port = addPort(it.key());
        if (flaps.isFlapping(it.key()))
            port->showNote(kFlapping);
    }
    // every port looks, also at an empty position: its unit may have left
    for (PortPipeline *port : qAsConst(pipelines)) {
        if (only && !only->contains(port->position()))
            continue;
        // Its devices are shown by settleFlaps() once it is quiet.
        if (flaps.isFlapping(port->position()))
            continue;
        port->seen(byPosition.value(port->position()), listedAtMs);
        // nothing may change at the position when a unit's grace ends: a look then
        if (monitor)
            offerLater(port->position());
    }
    // Sorted, so that a mere change in the listing's order is not reported as news. `lastUnknown`
    // starts at -1, which no count equals, so the first listing is reported even when nothing was
    // left alone.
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
    if (monitor)
        port->setBootPorts(monitor->bootPorts());
    // Inserted before portAdded() is emitted, so that a receiver can already ask for the pipeline
    // and its counts.
    pipelines.insert(position, port);
    portCounts.insert(position, PortCounts());
    connect(port, &PortPipeline::finished, this, &LineStation::portDone);
    // Queued, so that offer() calls seen() only after the port has returned from the code that
    // emitted the signal.
    connect(port, &PortPipeline::lookWanted, this, [this, position] { offer(position); }, Qt::QueuedConnection);
    // The transaction is kept under the position until portDone() takes it out to report the
    // unit's end.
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
    // Busy ports have records and logs still to come, so their room counts too: with 3 ports busy,
    // room for 4 units is asked for.
    const int busy = int(std::count_if(pipelines.cbegin(), pipelines.cend(),
                                       [](const PortPipeline *port) { return port->isBusy(); }));
    return recordRoomProblem(folders, busy + 1, stationJob.image.bytes.size());
}

void LineStation::leaveAlonePassedUnit(PortPipeline *port)
{
    // take() removes the entry, so that a remembered serial number is handed to its port only
    // once.
    const QString serial = passedBefore.take(port->position());
    if (!serial.isEmpty())
        port->leaveAlonePassedUnit(serial);
}

// Counts the verdict first, so that the record carries totals that include its own unit: after 4
// passes at a port, the fifth is written with 5. What others hear waits for the writer's callback.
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
        // A unit that began before a factory link was set has no transaction, and its end is not
        // reported.
        if (factoryLink && transactions.contains(written.position))
            factoryLink->unitEnded(transactions.take(written.position), factoryUnit(written.serial, written.position),
                                   cfxOutcomeOf(written.outcome.record));
        // Emitted first, so that a stopped() sent from the next line follows this verdict.
        emit portFinished(written);
        emitStoppedWhenIdle();
    });
}
