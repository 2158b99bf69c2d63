/*
 * Turns events on the station into CFX messages along two paths. Lasting events go through
 * publish(), which appends them to the spool and wakes the link. Unit checks skip the spool:
 * checkUnit() files the callback in `checks` under a request id and sends at once, and
 * settleCheck() ends the check on an answer, a time-out or destruction, whichever is first. The
 * link's callbacks come from its own thread and are queued over to this object's thread, so the
 * members here need no lock.
 */
#include "factory_link.h"

#include "amqp_link.h"
#include "factory_spool.h"

#include "history/attempt_record.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

FactoryLink *FactoryLink::create(const FactorySettings &settings, const QString &spoolPath,
                                 const QString &softwareVersion, QObject *parent, QString *problem)
{
    const auto refuse = [&](const QString &why) -> FactoryLink * {
        if (problem)
            *problem = why;
        return nullptr;
    };
    // An empty problem with a null return means "switched off", which callers can tell from a
    // fault.
    if (!settings.enabled())
        return refuse(QString());
    const QString wrong = factorySettingsProblem(settings);
    if (!wrong.isEmpty())
        return refuse(wrong);
    AmqpLink::Config config;
    config.settings = settings;
    config.spoolPath = spoolPath;
    config.softwareVersion = softwareVersion;
    QString credentialsProblem;
    if (!settings.credentials.isEmpty()
        && !readFactoryCredentials(settings.credentials, config.credentials, &credentialsProblem))
        return refuse(credentialsProblem);

    // The constructor opens the spool and cannot return an error, so its problem is asked for
    // afterwards. Settings and credentials are checked first, so a refusal there touches no spool.
    auto *factory = new FactoryLink(settings, spoolPath, parent);
    if (!factory->spool->problem().isEmpty()) {
        const QString why = QStringLiteral("factory spool %1 %2").arg(spoolPath, factory->spool->problem());
        delete factory;
        return refuse(why);
    }
    // The callbacks run on the link's thread and only post to this object's thread. They rely on
    // the destructor ending that thread while the object still exists; the check inside the posted
    // call covers an object deleted before the call runs.
    QPointer<FactoryLink> self(factory);
    factory->link = std::make_unique<AmqpLink>(
        config,
        [self](const AmqpLink::Status &status) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, status] {
                    if (!self)
                        return;
                    // The link's report replaces the local count, so the increment in publish()
                    // only bridges the time until the next report.
                    self->up = status.up;
                    self->waitingCount = status.waiting;
                    self->lastProblem = status.problem;
                    emit self->statusChanged();
                },
                Qt::QueuedConnection);
        },
        [self](const QJsonObject &envelope) {
            QMetaObject::invokeMethod(
                self.data(), [self, envelope] {
                    if (self)
                        self->arrived(envelope);
                },
                Qt::QueuedConnection);
        });
    // Spooled before the link starts, so it precedes any unit message of this run. publish() also
    // calls wake() here, which therefore has to accept a call before start().
    factory->publish(cfx::kEndpointConnected, cfxEndpointConnected(settings.handle, settings.requests));
    factory->link->start();
    if (problem)
        problem->clear();
    return factory;
}

FactoryLink::FactoryLink(const FactorySettings &settings, const QString &spoolPath, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , spool(std::make_unique<FactorySpool>(spoolPath))
    // from the moment the link opens, the station waits for a unit: the first unit's start
    // is a change of state like any other
    , state(cfx::kStateNoProduct)
{
    inState.start();
    waitingCount = spool->count();
}

FactoryLink::~FactoryLink()
{
    // the link's thread ends before the spool it reads goes
    link.reset();
    // a unit waiting for its check is not left waiting for ever
    UnitAdmission closed;
    closed.reason = QStringLiteral("the factory link is closed");
    // keys() returns a copy of the ids, needed because settleCheck() removes entries from the hash
    // during the loop.
    const QStringList waiting = checks.keys();
    for (const QString &requestId : waiting)
        settleCheck(requestId, closed);
}

void FactoryLink::publish(const QString &messageName, const QJsonObject &body)
{
    CfxEnvelopeIds ids;
    ids.uniqueId = cfxNewId();
    ids.timeStamp = QDateTime::currentDateTimeUtc();
    const QByteArray json = QJsonDocument(cfxEnvelope(messageName, settings.handle, body, ids)).toJson(QJsonDocument::Compact);
    const FactorySpool::Append stored = spool->append(json);
    if (stored == FactorySpool::Append::Stored) {
        ++waitingCount;
        if (link)
            link->wake();
        return;
    }
    const bool wasFull = spoolFull;
    spoolFull = true;
    lastProblem = stored == FactorySpool::Append::Full
                      ? QStringLiteral("factory spool %1 is full: %2 not kept").arg(spool->path(), messageName)
                      : QStringLiteral("factory spool %1 cannot be written: %2 not kept").arg(spool->path(), messageName);
    if (!wasFull || stored == FactorySpool::Append::Failed)
        emit statusChanged();
}

qint64 FactoryLink::waitingNow()
{
    return spool->count();
}

QString FactoryLink::statusText() const
{
    if (spoolFull)
        return QStringLiteral("factory spool full, %1 waiting").arg(waitingCount);
    if (!up && !lastProblem.isEmpty())
        return QStringLiteral("factory link down, %1 waiting").arg(waitingCount);
    return QString();
}

// The message is made before `state` and the timer change, since it carries the old state and the
// time spent in it. A repeated state returns early and leaves the timer running.
void FactoryLink::stationState(const QString &newState)
{
    if (state == newState)
        return;
    publish(cfx::kStationStateChanged, cfxStationStateChanged(state, inState.elapsed(), newState));
    state = newState;
    inState.start();
}

// Units may overlap, so only the first and last change the state: A starts (0 to 1, productive), B
// starts (2), A ends (1, no change), B ends (0, no product).
QString FactoryLink::unitStarted(const CfxUnit &unit)
{
    if (openUnits++ == 0)
        stationState(cfx::kStateProductive);
    const QString transactionId = cfxNewId();
    publish(cfx::kWorkStarted, cfxWorkStarted(transactionId, unit));
    return transactionId;
}

void FactoryLink::unitEnded(const QString &transactionId, const CfxUnit &unit, const CfxUnitOutcome &outcome)
{
    publish(cfx::kWorkCompleted, cfxWorkCompleted(transactionId, unit, outcome.passed));
    publish(cfx::kUnitsProcessed, cfxUnitsProcessed(transactionId, unit, outcome));
    // An end without a start leaves the count at 0; at -1 the next start would not report the
    // station as productive.
    if (openUnits > 0 && --openUnits == 0)
        stationState(cfx::kStateNoProduct);
}

// One fault is open at a time: further descriptions are dropped until faultCleared() empties the
// id.
void FactoryLink::faultOccurred(const QString &description)
{
    if (!faultId.isEmpty())
        return;
    faultId = cfxNewId();
    publish(cfx::kFaultOccurred, cfxFaultOccurred(faultId, description, QDateTime::currentDateTimeUtc()));
}

void FactoryLink::faultCleared()
{
    if (faultId.isEmpty())
        return;
    publish(cfx::kFaultCleared, cfxFaultCleared(faultId));
    faultId.clear();
}

void FactoryLink::checkUnit(const CfxUnit &unit, std::function<void(const UnitAdmission &)> answer)
{
    CfxEnvelopeIds ids;
    ids.uniqueId = cfxNewId();
    ids.requestId = cfxNewId();
    ids.timeStamp = QDateTime::currentDateTimeUtc();
    const QString requestId = ids.requestId;

    PendingCheck pending;
    pending.answer = std::move(answer);
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    // The wait runs from the call, so time the link spends opening counts too. The id is captured
    // by value because the check may be settled and gone by then.
    connect(pending.timer, &QTimer::timeout, this, [this, requestId] {
        UnitAdmission admission;
        admission.timedOut = true;
        admission.allowed = settings.allowOnTimeout;
        admission.reason = settings.allowOnTimeout
                               ? QStringLiteral("no answer from the factory in %1 s, allowed").arg(settings.validateWait.count())
                               : QStringLiteral("no answer from the factory in %1 s, refused").arg(settings.validateWait.count());
        settleCheck(requestId, admission);
    });
    pending.timer->start(settings.validateWait);
    checks.insert(requestId, pending);
    link->sendNow(settings.validate, QJsonDocument(cfxEnvelope(cfx::kValidateUnitsRequest, settings.handle,
                                                               cfxValidateUnitsRequest(unit), ids))
                                         .toJson(QJsonDocument::Compact));
}

void FactoryLink::arrived(const QJsonObject &envelope)
{
    if (envelope.value(QLatin1String("MessageName")).toString() != cfx::kValidateUnitsResponse)
        return;
    const QString requestId = envelope.value(QLatin1String("RequestID")).toString();
    // Drops an answer that comes after its time-out, a second answer, and one to a request not
    // made here.
    if (!checks.contains(requestId))
        return;
    const CfxUnitCheck check = cfxReadValidateUnitsResponse(envelope.value(QLatin1String("MessageBody")).toObject());
    UnitAdmission admission;
    admission.allowed = check.understood && check.passed;
    admission.reason = check.understood ? check.reason : QStringLiteral("the factory's answer was not understood");
    settleCheck(requestId, admission);
}

// The entry is copied and erased before the callback runs, so a later time-out or answer finds
// nothing, the callback is called once, and it may itself change `checks`. deleteLater() is needed
// because this can run inside that timer's own timeout signal.
void FactoryLink::settleCheck(const QString &requestId, const UnitAdmission &admission)
{
    const auto found = checks.find(requestId);
    if (found == checks.end())
        return;
    const PendingCheck pending = found.value();
    checks.erase(found);
    pending.timer->deleteLater();
    pending.answer(admission);
}

// Only the exact success result counts as passed; other results keep their own text in `result`.
CfxUnitOutcome cfxOutcomeOf(const AttemptRecord &record)
{
    CfxUnitOutcome outcome;
    outcome.passed = record.result == kResultSuccess;
    outcome.result = record.result;
    outcome.failedStep = record.failedStep;
    outcome.failedStepName = record.failedStepName;
    outcome.statusText = record.statusMessage;
    outcome.durationMs = record.durationMs;
    outcome.imageSha256 = record.imageSha256;
    outcome.releaseLabel = record.releaseLabel;
    return outcome;
}
