/*
 * Builds an attempt's record in stages, each a plain function that takes values and returns a new
 * one. recordImage() and recordStartOf() gather the inputs, startRecord() turns them into a
 * record, and refusedRecord() builds on it for a unit that was turned away. finishRecord() adds
 * the closing values before keepRecord() hands the result to the history.
 */
#include "attempt_records.h"

#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "history/record_fields.h"
#include "upgrade/record_fill.h"
#include "history/station_history.h"

#include <QCoreApplication>

#include <algorithm>

RecordImage recordImage(const AdmittedImage &image, const AttemptImage &sent, bool allErase)
{
    // Filled by position: several members are QStrings, so reordering the struct would still
    // compile and put a hash where a label belongs.
    return RecordImage{image.path, image.fileSha256, sent, allErase, image.releaseLabel, image.releaseListSha256};
}

RecordStart recordStartOf(const QString &frontEnd, const QDateTime &startedUtc, const ListedDevice &device,
                          const QString &serial, const RecordImage &image)
{
    RecordStart start;
    start.frontEnd = frontEnd;
    start.startedUtc = startedUtc;
    start.deviceRow = device.text;
    start.position = device.position;
    start.deviceSerial = serial;
    // a port row: the port it names, until the search opens one
    if (device.itemData.isValid())
        start.deviceIds = device.itemData.toUInt();
    else
        start.portName = device.text;
    start.image = image;
    return start;
}

AttemptRecord startRecord(const RecordStart &start)
{
    AttemptRecord record;
    record.startedUtc = start.startedUtc;
    record.deviceRow = start.deviceRow;
    record.vendorId = vendorIdOf(start.deviceIds);
    record.productId = productIdOf(start.deviceIds);
    record.position = start.position;
    record.deviceSerial = start.deviceSerial;
    record.portName = start.portName;
    record.station = stationName();
    // BOOT_TOOL_VERSION must expand to a string literal, or QStringLiteral does not compile.
    record.toolVersion = QStringLiteral(BOOT_TOOL_VERSION);
    record.frontEnd = start.frontEnd;
    const RecordImage &image = start.image;
    // Without sent bytes the image fields keep their defaults; the release fields below are copied
    // either way.
    if (!image.sent.bytes.isEmpty())
        setImageFields(record, image.path, image.fileSha256, image.sent.bytes, image.sent.bootImage, image.allErase,
                       image.sent.blockTotal);
    record.releaseLabel = image.releaseLabel;
    record.releaseListSha256 = image.releaseListSha256;
    return record;
}

AttemptRecord refusedRecord(const RecordStart &start, const QString &text, const QDateTime &endedUtc)
{
    AttemptRecord record = startRecord(start);
    record.endedUtc = endedUtc;
    // An end 2.5 s after the start gives 2500. A clock set back in between would give a negative
    // span, which is kept as 0, as is an unset start.
    record.durationMs = start.startedUtc.isValid() ? std::max<qint64>(0, start.startedUtc.msecsTo(endedUtc)) : 0;
    record.result = kResultRefused;
    record.statusMessage = text;
    return record;
}

QString factoryRefusalText(const QString &reason)
{
    return QCoreApplication::translate("Boot", "refused by the factory: %1").arg(reason);
}

AttemptRecord finishRecord(AttemptRecord record, const RecordEnd &end)
{
    // Replaces what refusedRecord() put here, so the refusal's text has to be passed again in
    // end.statusMessage.
    record.statusMessage = end.statusMessage;
    // An empty text that is set clears the label; only an unset one leaves it.
    if (end.stepLabel)
        record.stepLabel = *end.stepLabel;
    record.logFile = end.logFile;
    record.successCount = end.successCount;
    record.failCount = end.failCount;
    // A serial known at the start wins over one learnt later.
    if (record.deviceSerial.isEmpty())
        record.deviceSerial = end.serialIfUnknown;
    return record;
}

void keepRecord(StationHistory *history, const AttemptRecord &record)
{
    if (history)
        history->record(record);
}
