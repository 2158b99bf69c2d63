#pragma once

#include "cfx_messages.h"
#include "factory_settings.h"

#include <QHash>
#include <QObject>
#include <QElapsedTimer>
#include <functional>
#include <memory>

class AmqpLink;
class FactorySpool;
class QTimer;
struct AttemptRecord;

// the factory's answer to a unit check
struct UnitAdmission {
    bool allowed = false;
    bool timedOut = false;   // no answer in time: the setting decided
    QString reason;          // the MES's reason for a refusal, or what the setting decided
};

// What a front-end sees of the factory link: it hands over what happens to units and the
// station, and never waits on the network. Each message goes into the spool at once; the
// link's own thread sends it. Lives on the front-end's thread.
class FactoryLink : public QObject
{
    Q_OBJECT

public:
    // The link of `settings`, or nullptr when they leave it off or are unusable, or when the
    // credentials are refused; then `problem` says why (empty when simply off). The spool is
    // `spoolPath` (created when missing, and what waits in it is sent first).
    static FactoryLink *create(const FactorySettings &settings, const QString &spoolPath,
                               const QString &softwareVersion, QObject *parent, QString *problem);
    ~FactoryLink() override;

    // a unit's attempt starts: WorkStarted; returns the transaction that its end names
    QString unitStarted(const CfxUnit &unit);
    // its record is made: WorkCompleted with the transaction's id and the result, then
    // UnitsProcessed with what was done
    void unitEnded(const QString &transactionId, const CfxUnit &unit, const CfxUnitOutcome &outcome);
    // the station cannot work (a history that cannot be written, a refused image), and when
    // that ends
    void faultOccurred(const QString &description);
    void faultCleared();

    bool checksUnits() const { return settings.validates(); }
    // Asks the MES whether `unit` may be flashed; `answer` is called once, on this thread,
    // with its answer, or when the wait is over with what FactoryValidateTimeout says.
    void checkUnit(const CfxUnit &unit, std::function<void(const UnitAdmission &)> answer);

    bool isUp() const { return up; }
    qint64 waiting() const { return waitingCount; }
    // read from the spool itself: what no status report has said yet included
    qint64 waitingNow();
    QString problem() const { return lastProblem; }
    // "factory link down, N waiting" while it is down after trying, "factory spool full, N
    // waiting" when messages were not kept; empty while all is well
    QString statusText() const;

signals:
    void statusChanged();

private:
    FactoryLink(const FactorySettings &settings, const QString &spoolPath, QObject *parent);
    void publish(const QString &messageName, const QJsonObject &body);
    void stationState(const QString &newState);
    void arrived(const QJsonObject &envelope);

    struct PendingCheck {
        std::function<void(const UnitAdmission &)> answer;
        QTimer *timer = nullptr;
    };
    void settleCheck(const QString &requestId, const UnitAdmission &admission);

    const FactorySettings settings;
    std::unique_ptr<FactorySpool> spool;
    std::unique_ptr<AmqpLink> link;
    QHash<QString, PendingCheck> checks;
    int openUnits = 0;
    QString state;
    QElapsedTimer inState;
    QString faultId;
    bool up = false;
    qint64 waitingCount = 0;
    QString lastProblem;
    bool spoolFull = false;
};

// the outcome the factory is told, from a unit's record
CfxUnitOutcome cfxOutcomeOf(const AttemptRecord &record);
