/*
 * Builds outgoing JSON in two layers: a body function lists one message's fields and sends them
 * through cfxBody for the type tag, then cfxEnvelope puts that body beside the message's name,
 * time and ids. The caller has to give the envelope the same message name that the body function
 * uses. Nothing is kept between calls, so ids that tie messages together are passed in each time.
 * The one reader, cfxReadValidateUnitsResponse, turns a response body into a verdict with a
 * bounded reason.
 */
#include "cfx_messages.h"

#include <QJsonArray>
#include <QUuid>

namespace {

// An empty string becomes JSON null, so the key stays in the message and a receiver can tell "not
// set" from a text.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject unitPosition(const CfxUnit &unit)
{
    return QJsonObject{
        {QStringLiteral("UnitIdentifier"), unit.identifier},
        {QStringLiteral("PositionNumber"), unit.positionNumber},
        {QStringLiteral("PositionName"), unit.position},
        {QStringLiteral("X"), 0.0},
        {QStringLiteral("Y"), 0.0},
        {QStringLiteral("Rotation"), 0.0},
        {QStringLiteral("FlipX"), false},
        {QStringLiteral("FlipY"), false},
    };
}

// Shared by the two response bodies below; it has no failure form, so a response built with it
// reports success.
QJsonObject successResult()
{
    return QJsonObject{{QStringLiteral("Result"), QStringLiteral("Success")},
                       {QStringLiteral("ResultCode"), 0},
                       {QStringLiteral("Message"), QJsonValue::Null}};
}

// Whole seconds, rounded down, each part padded to two digits: 3,725,900 ms is 3725 s, so 3725 /
// 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5 give "01:02:05". A negative duration counts as zero,
// which keeps a minus sign out of the padded parts.
QString timeSpan(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString cfxNewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Generates nothing itself: an empty uniqueId goes out as an empty text, while an empty target or
// requestId turns into null. The time is converted to UTC before formatting, so a local QDateTime
// may be passed.
QJsonObject cfxEnvelope(const QString &messageName, const QString &source, const QJsonObject &body,
                        const CfxEnvelopeIds &ids)
{
    return QJsonObject{
        {QStringLiteral("MessageName"), messageName},
        {QStringLiteral("Version"), kCfxVersion},
        {QStringLiteral("TimeStamp"), ids.timeStamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("UniqueID"), ids.uniqueId},
        {QStringLiteral("Source"), source},
        {QStringLiteral("Target"), textOrNull(ids.target)},
        {QStringLiteral("RequestID"), textOrNull(ids.requestId)},
        {QStringLiteral("MessageBody"), body},
    };
}

// The tag for "CFX.EndpointConnected" is "CFX.EndpointConnected, CFX". `fields` is a copy, so the
// caller's object keeps its content; a "$type" already in it is replaced.
QJsonObject cfxBody(const QString &messageName, QJsonObject fields)
{
    fields.insert(QStringLiteral("$type"), messageName + QStringLiteral(", CFX"));
    return fields;
}

QJsonObject cfxEndpointConnected(const QString &handle, const QString &requestsAddress)
{
    return cfxBody(cfx::kEndpointConnected, {{QStringLiteral("CFXHandle"), handle},
                                             {QStringLiteral("RequestNetworkUri"), QJsonValue::Null},
                                             {QStringLiteral("RequestTargetAddress"), textOrNull(requestsAddress)}});
}

// The same transactionId must later go to cfxWorkCompleted and cfxUnitsProcessed, as it alone
// links the messages of one attempt. UnitCount has to match the length of Units, here one.
QJsonObject cfxWorkStarted(const QString &transactionId, const CfxUnit &unit)
{
    return cfxBody(cfx::kWorkStarted, {{QStringLiteral("PrimaryIdentifier"), unit.identifier},
                                       {QStringLiteral("HermesIdentifier"), QJsonValue::Null},
                                       {QStringLiteral("TransactionID"), transactionId},
                                       {QStringLiteral("Lane"), QJsonValue::Null},
                                       {QStringLiteral("UnitCount"), 1},
                                       {QStringLiteral("Units"), QJsonArray{unitPosition(unit)}}});
}

QJsonObject cfxWorkCompleted(const QString &transactionId, const CfxUnit &unit, bool passed)
{
    return cfxBody(cfx::kWorkCompleted,
                   {{QStringLiteral("PrimaryIdentifier"), unit.identifier},
                    {QStringLiteral("HermesIdentifier"), QJsonValue::Null},
                    {QStringLiteral("TransactionID"), transactionId},
                    {QStringLiteral("Result"), passed ? QStringLiteral("Completed") : QStringLiteral("Failed")},
                    {QStringLiteral("UnitCount"), 1},
                    {QStringLiteral("Units"), QJsonArray{unitPosition(unit)}},
                    {QStringLiteral("PerformanceImpacts"), QJsonArray()}});
}

// The single unit's result is also the overall result, and the details go under that unit, so
// CommonProcessData stays null. Success reads "Succeeded" here but "Completed" in
// cfxWorkCompleted. The transaction key also differs, "TransactionId" against "TransactionID", and
// JSON keys are case-sensitive. A failedStep of -1 becomes null while 0 stays 0, so a failure in
// step 0 is not lost.
QJsonObject cfxUnitsProcessed(const QString &transactionId, const CfxUnit &unit, const CfxUnitOutcome &outcome)
{
    const QString result = outcome.passed ? QStringLiteral("Succeeded") : QStringLiteral("Failed");
    // what was done to the unit: the image and how the flashing ended
    const QJsonObject flashing{
        {QStringLiteral("ImageSha256"), outcome.imageSha256},
        {QStringLiteral("ReleaseLabel"), textOrNull(outcome.releaseLabel)},
        {QStringLiteral("Verdict"), outcome.result},
        {QStringLiteral("FailedStep"), outcome.failedStep >= 0 ? QJsonValue(outcome.failedStep) : QJsonValue()},
        {QStringLiteral("FailedStepName"), textOrNull(outcome.failedStepName)},
        {QStringLiteral("StatusText"), outcome.statusText},
        {QStringLiteral("DurationMs"), outcome.durationMs},
    };
    const QJsonObject unitData{{QStringLiteral("UnitIdentifier"), unit.identifier},
                               {QStringLiteral("UnitPositionNumber"), unit.positionNumber},
                               {QStringLiteral("UnitResult"), result},
                               {QStringLiteral("UnitProcessData"), flashing}};
    return cfxBody(cfx::kUnitsProcessed, {{QStringLiteral("TransactionId"), transactionId},
                                          {QStringLiteral("OverallResult"), result},
                                          {QStringLiteral("CommonProcessData"), QJsonValue::Null},
                                          {QStringLiteral("UnitProcessData"), QJsonArray{unitData}}});
}

QJsonObject cfxStationStateChanged(const QString &oldState, qint64 oldStateMs, const QString &newState)
{
    return cfxBody(cfx::kStationStateChanged, {{QStringLiteral("OldState"), oldState},
                                               {QStringLiteral("OldStateDuration"), timeSpan(oldStateMs)},
                                               {QStringLiteral("NewState"), newState},
                                               {QStringLiteral("RelatedFault"), QJsonValue::Null}});
}

// Cause, severity and code are the same for every fault, so only the description tells one kind
// from another. The caller must keep occurrenceId, because cfxFaultCleared names the fault by
// nothing else.
QJsonObject cfxFaultOccurred(const QString &occurrenceId, const QString &description, const QDateTime &occurredAt)
{
    const QJsonObject fault{{QStringLiteral("TransactionID"), QJsonValue::Null},
                            {QStringLiteral("Cause"), QStringLiteral("ConfigurationError")},
                            {QStringLiteral("Severity"), QStringLiteral("Error")},
                            {QStringLiteral("FaultCode"), 0},
                            {QStringLiteral("FaultOccurrenceId"), occurrenceId},
                            {QStringLiteral("Lane"), QJsonValue::Null},
                            {QStringLiteral("Stage"), QJsonValue::Null},
                            {QStringLiteral("SideLocation"), QStringLiteral("Unknown")},
                            {QStringLiteral("AccessType"), QStringLiteral("Unknown")},
                            {QStringLiteral("Description"), description},
                            {QStringLiteral("DescriptionTranslations"), QJsonObject()},
                            {QStringLiteral("OccurredAt"), occurredAt.toUTC().toString(Qt::ISODateWithMs)},
                            {QStringLiteral("DueDateTime"), QJsonValue::Null}};
    return cfxBody(cfx::kFaultOccurred, {{QStringLiteral("Fault"), fault}});
}

QJsonObject cfxFaultCleared(const QString &occurrenceId)
{
    return cfxBody(cfx::kFaultCleared, {{QStringLiteral("FaultOccurrenceId"), occurrenceId},
                                        {QStringLiteral("Operator"), QJsonValue::Null}});
}

QJsonObject cfxAreYouThereResponse(const QString &handle, const QString &requestsAddress)
{
    return cfxBody(cfx::kAreYouThereResponse, {{QStringLiteral("Result"), successResult()},
                                               {QStringLiteral("CFXHandle"), handle},
                                               {QStringLiteral("RequestNetworkUri"), QJsonValue::Null},
                                               {QStringLiteral("RequestTargetAddress"), textOrNull(requestsAddress)}});
}

// Unlike in cfxAreYouThereResponse, the endpoint fields sit one level down, in EndpointInfo beside
// Result. Lanes, stages and topics are fixed at zero and empty.
QJsonObject cfxGetEndpointInformationResponse(const QString &handle, const QString &requestsAddress,
                                              const QString &softwareVersion)
{
    const QJsonObject info{{QStringLiteral("CFXHandle"), handle},
                           {QStringLiteral("RequestNetworkUri"), QJsonValue::Null},
                           {QStringLiteral("RequestTargetAddress"), textOrNull(requestsAddress)},
                           {QStringLiteral("ModelNumber"), QStringLiteral("firmware-line")},
                           {QStringLiteral("SoftwareVersion"), softwareVersion},
                           {QStringLiteral("NumberOfLanes"), 0},
                           {QStringLiteral("NumberOfStages"), 0},
                           {QStringLiteral("SupportedTopics"), QJsonArray()}};
    return cfxBody(cfx::kGetEndpointInformationResponse,
                   {{QStringLiteral("Result"), successResult()}, {QStringLiteral("EndpointInfo"), info}});
}

// The identifier appears twice, as PrimaryIdentifier and inside Units; both come from the same
// field and so agree.
QJsonObject cfxValidateUnitsRequest(const CfxUnit &unit)
{
    return cfxBody(cfx::kValidateUnitsRequest,
                   {{QStringLiteral("Validations"),
                     QJsonArray{QStringLiteral("UnitRouteValidation"), QStringLiteral("UnitStatusValidation")}},
                    {QStringLiteral("PrimaryIdentifier"), unit.identifier},
                    {QStringLiteral("HermesIdentifier"), QJsonValue::Null},
                    {QStringLiteral("Units"), QJsonArray{unitPosition(unit)}},
                    {QStringLiteral("Lane"), QJsonValue::Null}});
}

namespace {

// The request's own result is looked at first, then the primary unit's. `passed` turns true only
// for the exact text "Passed". A Result of "Success" without a PrimaryResult is therefore
// understood but refused, with the reason "no result".
CfxUnitCheck readUnitCheck(const QJsonObject &body)
{
    CfxUnitCheck check;
    const QJsonObject result = body.value(QLatin1String("Result")).toObject();
    const QJsonObject primary = body.value(QLatin1String("PrimaryResult")).toObject();
    // toObject() gives an empty object for a missing key or a value of another type, so a foreign
    // body ends here. One of the two parts is enough to go on.
    if (result.isEmpty() && primary.isEmpty())
        return check;
    check.understood = true;
    // a request that failed as a whole refuses the unit with its message
    if (!result.isEmpty() && result.value(QLatin1String("Result")).toString() != QLatin1String("Success")) {
        // A null or missing Message reads as an empty string; the result word, such as "Failed",
        // then serves as the reason.
        check.reason = result.value(QLatin1String("Message")).toString();
        if (check.reason.isEmpty())
            check.reason = result.value(QLatin1String("Result")).toString();
        return check;
    }
    const QString verdict = primary.value(QLatin1String("Result")).toString();
    check.passed = verdict == QLatin1String("Passed");
    if (!check.passed) {
        check.reason = primary.value(QLatin1String("Message")).toString();
        if (check.reason.isEmpty())
            check.reason = verdict.isEmpty() ? QStringLiteral("no result") : verdict;
    }
    return check;
}

// Counted in QString's UTF-16 units, without the ellipsis: a reason of 300 stays whole, one of 301
// keeps its first 300 and gains the mark.
constexpr int kLongestReason = 300;

} // namespace

CfxUnitCheck cfxReadValidateUnitsResponse(const QJsonObject &body)
{
    CfxUnitCheck check = readUnitCheck(body);
    // the MES's reason goes into a record and onto a tile: an endless one is cut
    if (check.reason.size() > kLongestReason)
        check.reason = check.reason.left(kLongestReason) + QChar(0x2026);
    return check;
}

