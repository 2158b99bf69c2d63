#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// CFX messages (IPC-2591) as JSON: the envelope and the bodies this station sends, pure
// functions of their inputs. Field names and values are the CFX definitions' own.

inline const QString kCfxVersion = QStringLiteral("1.7");

namespace cfx {
inline const QString kEndpointConnected = QStringLiteral("CFX.EndpointConnected");
inline const QString kWorkStarted = QStringLiteral("CFX.Production.WorkStarted");
inline const QString kWorkCompleted = QStringLiteral("CFX.Production.WorkCompleted");
inline const QString kUnitsProcessed = QStringLiteral("CFX.Production.Processing.UnitsProcessed");
inline const QString kStationStateChanged = QStringLiteral("CFX.ResourcePerformance.StationStateChanged");
inline const QString kFaultOccurred = QStringLiteral("CFX.ResourcePerformance.FaultOccurred");
inline const QString kFaultCleared = QStringLiteral("CFX.ResourcePerformance.FaultCleared");
inline const QString kAreYouThereRequest = QStringLiteral("CFX.AreYouThereRequest");
inline const QString kAreYouThereResponse = QStringLiteral("CFX.AreYouThereResponse");
inline const QString kGetEndpointInformationRequest = QStringLiteral("CFX.GetEndpointInformationRequest");
inline const QString kGetEndpointInformationResponse = QStringLiteral("CFX.GetEndpointInformationResponse");
inline const QString kValidateUnitsRequest = QStringLiteral("CFX.InformationSystem.UnitValidation.ValidateUnitsRequest");
inline const QString kValidateUnitsResponse = QStringLiteral("CFX.InformationSystem.UnitValidation.ValidateUnitsResponse");

// the station states of the resource-performance model (SEMI E10), as CFX spells them
inline const QString kStateProductive = QStringLiteral("1000");   // PRD: a unit is being flashed
inline const QString kStateNoProduct = QStringLiteral("2200");    // SBY_NoProduct: waiting for a unit
inline const QString kStateUnscheduledDown = QStringLiteral("5000"); // USD: a fault stops the station
} // namespace cfx

// A unit on the station: named by its serial number, or by its USB position when it has
// none; the position is its place on the station.
struct CfxUnit {
    QString identifier;
    QString position;       // the USB port position, e.g. 1-1.3
    int positionNumber = 1; // the position's place in the station's port order, from 1
};

// what the record of a unit's attempt holds, as the factory is told it
struct CfxUnitOutcome {
    bool passed = false;
    QString result;          // the record's result: success, failure, not started, refused
    int failedStep = -1;
    QString failedStepName;
    QString statusText;
    qint64 durationMs = 0;
    QString imageSha256;
    QString releaseLabel;
};

struct CfxEnvelopeIds {
    QString uniqueId;         // fresh per message: receivers drop a message they saw
    QDateTime timeStamp;      // UTC
    QString target;           // the CFX handle of the one endpoint meant; empty: all
    QString requestId;        // a request's own id, or the request a response answers
};

// a fresh identifier in the CFX form (a GUID without braces)
QString cfxNewId();
QJsonObject cfxEnvelope(const QString &messageName, const QString &source, const QJsonObject &body,
                        const CfxEnvelopeIds &ids);
// the MessageBody with its "$type", as CFX endpoints read it
QJsonObject cfxBody(const QString &messageName, QJsonObject fields);

QJsonObject cfxEndpointConnected(const QString &handle, const QString &requestsAddress);
QJsonObject cfxWorkStarted(const QString &transactionId, const CfxUnit &unit);
QJsonObject cfxWorkCompleted(const QString &transactionId, const CfxUnit &unit, bool passed);
QJsonObject cfxUnitsProcessed(const QString &transactionId, const CfxUnit &unit, const CfxUnitOutcome &outcome);
// OldStateDuration in CFX's "hh:mm:ss" time-span form
QJsonObject cfxStationStateChanged(const QString &oldState, qint64 oldStateMs, const QString &newState);
QJsonObject cfxFaultOccurred(const QString &occurrenceId, const QString &description, const QDateTime &occurredAt);
QJsonObject cfxFaultCleared(const QString &occurrenceId);
QJsonObject cfxAreYouThereResponse(const QString &handle, const QString &requestsAddress);
QJsonObject cfxGetEndpointInformationResponse(const QString &handle, const QString &requestsAddress,
                                              const QString &softwareVersion);
QJsonObject cfxValidateUnitsRequest(const CfxUnit &unit);

// The answer of a unit check: passed, or refused with the MES's reason. A response that is
// no ValidateUnitsResponse leaves `understood` false.
struct CfxUnitCheck {
    bool understood = false;
    bool passed = false;
    QString reason;
};
CfxUnitCheck cfxReadValidateUnitsResponse(const QJsonObject &body);
