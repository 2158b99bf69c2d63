#pragma once

#include "hid/device_listing.h"
#include "history/attempt_record.h"
#include "line/attempt_records.h"
#include "station/port_result.h"
#include "station/station_job.h"

#include <QDateTime>
#include <QString>

// The station's history records and failure logs. The record names the unit's position in
// its position field, and also at the head of its device row text ("1-1.3: <the row's
// text>"), as records of earlier versions did.

// the device row text of a unit at `position`
QString stationDeviceRow(const QString &position, const QString &rowText);
// the position a station's device row text starts with; empty for any other text
QString positionOfDeviceRow(const QString &deviceRow);

// the start of the record of a unit on `position` (`device` as listed; `serial` the unit's as
// known by then), with `image`: the job's image as admitted for this unit, its release checked
// again before it
RecordStart stationRecordStart(const StationJob &job, const AdmittedImage &image, const QDateTime &startedUtc,
                               const QString &position, const ListedDevice &device, const QString &serial);

// The failure log of `result` saved under the job's log folder (never replacing a log), named
// for the time and the port's position (files/log_file_name.h), with the failure message
// closing it: result.logFile names it, or result.logError says why it was not saved.
void saveStationLog(const StationJob &job, PortResult &result);

// the record with the verdict and counters a port adds to it
AttemptRecord finishStationRecord(const AttemptRecord &record, const PortResult &result, int passCount,
                                  int failCount);
