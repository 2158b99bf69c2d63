/*
 * Follows a line station and turns its signals into what viewers see: a state and texts for each
 * port, numbered events, and the figures behind the metrics. addPort() hooks up a port's pipeline
 * through follow(); the handlers there and portFinished() bring the port's entry up to date first
 * and then call publish(), which builds its JSON from that entry. The state and attempt number
 * kept in the entry carry over between signals, so the meaning of one can depend on those before
 * it. A timer puts the figures no signal announces straight on the board, without an event.
 */
#include "station_publisher.h"

#include "text/shown_text.h"
#include "factory/factory_link.h"
#include "station/line_station.h"
#include "station/port_pipeline.h"
#include "station/station_look.h"
#include "station/verdict_event.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

namespace {

const QString kPortEvent = QStringLiteral("port");
const QString kStationEvent = QStringLiteral("station");

QString verdictState(PortVerdict verdict)
{
    switch (verdict) {
    case PortVerdict::Passed:
        return QStringLiteral("passed");
    case PortVerdict::NotRestarted:
        return QStringLiteral("not_restarted");
    case PortVerdict::Failed:
        return QStringLiteral("failed");
    case PortVerdict::RestartUnseen:
        return QStringLiteral("restart_unseen");
    case PortVerdict::Refused:
        return QStringLiteral("refused");
    }
    // reached only by a value outside the cases above, which then shows as a failure
    return QStringLiteral("failed");
}

bool isUnitState(const QString &state)
{
    return state == QLatin1String("checking") || state == QLatin1String("switching")
           || state == QLatin1String("flashing") || state == QLatin1String("coming_back");
}

QJsonValue orNull(const QString &text)
{
    return unit_events::textOrNull(text);
}

} // namespace

// metricsText() writes one line per port for each name here, so a state that verdictState(),
// updateState() or a handler can set has to be in this list
const QStringList StationPublisher::kStates{
    QStringLiteral("idle"),          QStringLiteral("checking"),      QStringLiteral("switching"),
    QStringLiteral("flashing"),      QStringLiteral("coming_back"),   QStringLiteral("passed"),
    QStringLiteral("not_restarted"), QStringLiteral("restart_unseen"), QStringLiteral("failed"),
    QStringLiteral("refused"),       QStringLiteral("left_alone")};

StationPublisher::StationPublisher(LineStation *station, const QJsonObject &fixed,
                                   const QMap<QString, QString> &portNames, PublishedStation &board, QObject *parent)
    : QObject(parent)
    , station(station)
    , board(board)
    , names(portNames)
    , clock(new QTimer(this))
{
    board.change([&fixed](PublishedStation::Data &data) { data.now.station = fixed; });
    // the ports the station has already are added by hand, later ones through portAdded; addPort()
    // ignores a position it knows
    for (const QString &position : station->positions())
        addPort(position);
    connect(station, &LineStation::portAdded, this, &StationPublisher::addPort);
    connect(station, &LineStation::portFinished, this, &StationPublisher::portFinished);
    connect(station, &LineStation::leftAlone, this, &StationPublisher::leftAlone);
    // the figures that change without a signal: the running time, the factory's spool
    connect(clock, &QTimer::timeout, this, &StationPublisher::tick);
    clock->start(1000);
    // fills the figures now instead of a second from now
    tick();
}

void StationPublisher::setFactory(FactoryLink *link, const QString &spool)
{
    factory = link;
    spoolFile = spool;
    // an empty position publishes the station's lines alone, with the new factory text
    if (link)
        connect(link, &FactoryLink::statusChanged, this, [this] { publish(QString(), {}, true); });
    // shows the link's figures, or their absence after a null link, without waiting for the timer
    tick();
}

void StationPublisher::addPort(const QString &position)
{
    // a second pass would connect the pipeline again, and each of its signals would then be
    // published twice
    if (ports.contains(position))
        return;
    Port &port = ports[position];
    port.name = names.value(position);
    port.serialText = station_look::kNoSerialText;
    port.text = station_look::kWaitingText;
    port.colour = station_look::kIdleColour;
    // the entry is filled before this and the publishing below, as both the handlers and
    // portJson() read it
    follow(position);
    publish(position, {});
}

// Connects the signals of the pipeline on `position` to that port's entry. The handlers outlive
// this call, so they hold the position by value and look the entry up again each time. A position
// without a pipeline keeps its idle entry.
void StationPublisher::follow(const QString &position)
{
    PortPipeline *pipeline = station->pipeline(position);
    if (!pipeline)
        return;
    connect(pipeline, &PortPipeline::unitSeen, this, [this, position](const QString &serial) {
        publish(position, {{unit_events::kDeviceSeen, unit_events::deviceSeen(position, serial)}});
    });
    connect(pipeline, &PortPipeline::started, this, [this, position](const QString &serial) {
        Port &port = ports[position];
        port.serial = serial;
        port.hasUnit = true;
        port.serialText = station_look::serialText(serial);
        port.text = station_look::kStartingText;
        port.value = 0;
        port.colour = station_look::kRunningColour;
        port.running.start();
        // 0 means no attempt yet: progress is not published until attemptStarted gives a number,
        // and portFinished() knows by it a unit that ended without one
        port.attempt = 0;
        updateState(position);
        publish(position, {});
    });
    connect(pipeline, &PortPipeline::attemptStarted, this, [this, position](const QString &serial) {
        Port &port = ports[position];
        // one counter serves all ports, so units flashing side by side never share an attempt
        // number
        port.attempt = ++attempts;
        // an empty serial does not wipe out the one that came with started
        if (!serial.isEmpty())
            port.serial = serial;
        updateState(position);
        publish(position, {{unit_events::kAttemptBegin, unit_events::attemptBegin(port.attempt, position, port.serial)}});
    });
    connect(pipeline, &PortPipeline::progressChanged, this, [this, position](int value, int maximum) {
        Port &port = ports[position];
        // kept even when no event is due, so the next publishing for any reason carries the latest
        // progress
        port.value = value;
        port.total = maximum;
        // the tile's bar and the progress event, as often as the command gives its progress
        if (port.attempt > 0 && pacing.due(port.attempt))
            publish(position, {{unit_events::kProgress, unit_events::progress(port.attempt, value, maximum)}});
    });
    connect(pipeline, &PortPipeline::stepLabelChanged, this, [this, position, pipeline](const QString &text) {
        Port &port = ports[position];
        port.text = shownText(text);
        // a text while no unit runs says why the unit there is left alone
        if (pipeline->state() == PortPipeline::State::Waiting)
            port.state = QStringLiteral("left_alone");
        // leaves a left_alone set just above as it is, since it changes nothing while the pipeline
        // waits
        updateState(position);
        publish(position, {});
    });
    connect(pipeline, &PortPipeline::statusChanged, this, [this, position, pipeline] {
        // the entry still holds the state from before this signal, which is how a step from
        // switching straight to waiting is noticed; updateState() must therefore come after the
        // test
        Port &port = ports[position];
        // a unit that could not be switched is left alone, without a verdict
        if (pipeline->state() == PortPipeline::State::Waiting && port.state == QLatin1String("switching")) {
            port.state = QStringLiteral("left_alone");
            // stops the running time, as no verdict will come to do it
            port.running.invalidate();
        }
        updateState(position);
        publish(position, {});
    });
}

// Copies the pipeline's state into the port's entry under its published name. Verdict states and
// left_alone are not set here: they come from portFinished() and the handlers, and last until the
// pipeline leaves Waiting.
void StationPublisher::updateState(const QString &position)
{
    PortPipeline *pipeline = station->pipeline(position);
    Port &port = ports[position];
    // a position without a pipeline is treated as waiting and keeps its state
    switch (pipeline ? pipeline->state() : PortPipeline::State::Waiting) {
    case PortPipeline::State::Checking:
        port.state = QStringLiteral("checking");
        break;
    case PortPipeline::State::Switching:
        port.state = QStringLiteral("switching");
        break;
    case PortPipeline::State::Flashing:
        port.state = QStringLiteral("flashing");
        break;
    case PortPipeline::State::ComingBack:
        port.state = QStringLiteral("coming_back");
        break;
    case PortPipeline::State::Waiting:
        // a unit whose verdict is being written keeps its state until the verdict shows
        break;
    }
}

// Closes the port's attempt: collects its events, puts the verdict into the entry, counts it in
// the figures and publishes. The figures go first, so a viewer woken by the events finds the
// verdict counted.
void StationPublisher::portFinished(const PortResult &result)
{
    if (!ports.contains(result.position))
        addPort(result.position);
    Port &port = ports[result.position];
    const AttemptRecord &record = result.outcome.record;
    QVector<QPair<QString, QJsonObject>> events;
    // a unit the factory refused has its record without an attempt: both ends at once
    if (port.attempt == 0) {
        port.attempt = ++attempts;
        events.append({unit_events::kAttemptBegin, unit_events::attemptBegin(port.attempt, result.position, result.serial)});
    }
    // made while the entry still has the attempt's number, which is reset to 0 further down
    const AttemptEnd end = attemptEndOf(result, port.attempt);
    events.append({unit_events::kAttemptEnd, unit_events::attemptEnd(end)});
    pacing.ended(port.attempt);

    const station_look::Verdict look = station_look::verdictLook(result);
    port.state = verdictState(result.verdict);
    port.serial = result.serial;
    port.text = look.text;
    port.colour = look.colour;
    // fills the bar to the total last reported; for other verdicts it stays where the progress
    // stopped
    if (look.fullProgress)
        port.value = port.total;
    // with the clock invalid, portJson() shows the fixed time of the next line instead of a
    // running one
    port.running.invalidate();
    port.elapsedMs = result.elapsedMs;
    port.attempt = 0;
    port.lastVerdict = portVerdictText(result.verdict);
    port.lastMessage = record.statusMessage;
    port.lastLogFile = end.logFile;

    const QString position = result.position;
    const QString resultName = record.result;
    // a refused unit is counted among the units but kept out of the durations, where its time
    // would distort the histogram
    const bool timed = result.verdict != PortVerdict::Refused;
    const double seconds = record.durationMs / 1000.0;
    // asked before change(), so that the board's mutex is not held during a call into the station
    const qint64 failedWrites = station->failedHistoryWrites();
    board.change([&](PublishedStation::Data &data) {
        PublishedStation::Figures &figures = data.now.figures;
        ++figures.units[position][resultName];
        figures.historyWritesFailed = failedWrites;
        if (!timed)
            return;
        // counts the attempt in each bound it does not exceed: 7.5 s goes into 10, 20, 30, 60, 120
        // and 300, and exactly 10 s still into 10; one of 400 s is only in the sum and count
        for (int i = 0; i < PublishedStation::kDurationBounds.size(); ++i) {
            if (seconds <= PublishedStation::kDurationBounds.at(i))
                ++figures.durationBuckets[i];
        }
        figures.durationSum += seconds;
        ++figures.durationCount;
    });
    // the attempt's events get their numbers first, then the port's and the station's, so a viewer
    // reads the end before the tile that shows it
    publish(position, events, true);
}

void StationPublisher::leftAlone(const QStringList &positions, int unknownPositions)
{
    // kept in a member because stationJson() repeats it each time the station's lines are
    // published
    leftAloneText = station_look::leftAloneText(positions, unknownPositions);
    publish(QString(), {}, true);
}

// Refreshes the figures that no signal reports. It adds no event, so the sequence number stays and
// the streams are not woken each second.
void StationPublisher::tick()
{
    const qint64 running = station->runningMs();
    QElapsedTimer now;
    now.start();
    // the start on the reference clock: at 100000 ms with 40000 ms run it is 60000, from which a
    // reader can work out the running time at a later moment; 0 while nothing has run
    const qint64 startedAt = running > 0 ? now.msecsSinceReference() - running : 0;
    const qint64 failedWrites = station->failedHistoryWrites();
    const bool factoryOn = !factory.isNull();
    const bool up = factoryOn && factory->isUp();
    const qint64 waiting = factoryOn ? factory->waiting() : 0;
    // QFileInfo gives 0 for a file that does not exist, so a spool not yet created counts as empty
    const qint64 spoolBytes = factoryOn && !spoolFile.isEmpty() ? QFileInfo(spoolFile).size() : 0;
    board.change([&](PublishedStation::Data &data) {
        data.now.startedAtMs = startedAt;
        PublishedStation::Figures &figures = data.now.figures;
        figures.historyWritesFailed = failedWrites;
        figures.factoryOn = factoryOn;
        figures.factoryUp = up;
        figures.factoryWaiting = waiting;
        figures.factorySpoolBytes = spoolBytes;
    });
}

QJsonObject StationPublisher::portJson(const QString &position) const
{
    // a copy, or a default entry for an unknown position: looking does not add a port
    const Port &port = ports.value(position);
    const LineStation::PortCounts counts = station->counts(position);
    // running_ms is null unless the port's clock runs; time_text then falls back to the last
    // attempt's time, and is empty while elapsedMs is negative
    return {
        {QStringLiteral("position"), position},
        {QStringLiteral("name"), orNull(port.name)},
        {QStringLiteral("title"), shownText(port.name.isEmpty() ? position : QStringLiteral("%1  %2").arg(position, port.name))},
        {QStringLiteral("state"), port.state},
        {QStringLiteral("serial"), port.hasUnit ? QJsonValue(port.serial) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("serial_text"), port.serialText},
        {QStringLiteral("text"), port.text},
        {QStringLiteral("colour"), port.colour},
        {QStringLiteral("value"), port.value},
        {QStringLiteral("total"), port.total},
        {QStringLiteral("running_ms"), port.running.isValid() ? QJsonValue(double(port.running.elapsed())) : QJsonValue()},
        {QStringLiteral("time_text"), port.running.isValid() ? station_look::secondsText(port.running.elapsed())
                                      : port.elapsedMs >= 0 ? station_look::secondsText(port.elapsedMs)
                                                            : QString()},
        {QStringLiteral("passed"), counts.passed},
        {QStringLiteral("failed"), counts.failed},
        {QStringLiteral("counts_text"), station_look::countsText(counts.passed, counts.failed)},
        {QStringLiteral("last_verdict"), orNull(port.lastVerdict)},
        {QStringLiteral("last_message"), orNull(port.lastMessage)},
        {QStringLiteral("last_log_file"), orNull(port.lastLogFile)},
    };
}

QJsonObject StationPublisher::stationJson() const
{
    return {{QStringLiteral("passed"), station->passedTotal()},
            {QStringLiteral("failed"), station->failedTotal()},
            {QStringLiteral("running_ms"), double(station->runningMs())},
            {QStringLiteral("totals_text"),
             station_look::totalsText(station->passedTotal(), station->failedTotal(), station->runningMs())},
            {QStringLiteral("left_alone_text"), leftAloneText},
            {QStringLiteral("factory_text"), factory ? factory->statusText() : QString()}};
}

// Numbers and formats `events`, then the port's own event if a position is given, then the
// station's if `withStation`, and puts them on the board together with the matching snapshot.
void StationPublisher::publish(const QString &position, const QVector<QPair<QString, QJsonObject>> &events,
                               bool withStation)
{
    QVector<PublishedStation::Event> made;
    for (const auto &event : events) {
        // a statement of its own, as last() names this event only after line() has numbered it
        const QByteArray line = sequence.line(event.first, event.second);
        made.append({sequence.last(), event.first, line});
    }
    QJsonObject port;
    if (!position.isEmpty()) {
        port = portJson(position);
        // the 0 holds the place for one statement: a braced list is evaluated left to right, so
        // last() in it would still give the previous event's number
        made.append({0, kPortEvent, sequence.line(kPortEvent, port)});
        made.last().seq = sequence.last();
    }
    QJsonObject lines;
    if (withStation) {
        lines = stationJson();
        made.append({0, kStationEvent, sequence.line(kStationEvent, lines)});
        made.last().seq = sequence.last();
    }
    const QString state = position.isEmpty() ? QString() : ports.value(position).state;
    // events and snapshot change under one lock: a viewer that takes the snapshot at seq 40 and
    // then the events after 40 neither misses a change nor sees one twice
    board.change([&](PublishedStation::Data &data) {
        for (const PublishedStation::Event &event : qAsConst(made))
            PublishedStation::addEvent(data, event.seq, event.name, event.data);
        if (!position.isEmpty()) {
            data.now.ports.insert(position, port);
            data.now.figures.portStates.insert(position, state);
        }
        if (withStation)
            data.now.lines = lines;
    });
}
