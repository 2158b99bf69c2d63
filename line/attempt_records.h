#pragma once

#include "history/attempt_record.h"
#include "line/image_admission.h"
#include "upgrade/attempt.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

class StationHistory;
struct ListedDevice;

// The records of the window, the station and firmware-line-flash, made in one place so that
// the three kinds cannot drift apart. A record is started with what the front-end knows as
// the attempt begins, completed by the attempt with its verdict (UpgradeAttempt), finished
// with what the front-end shows at the verdict, and kept by keepRecord().

// The image as a record names it: its file's hash, and the bytes the data frames carry.
struct RecordImage {
    QString path;
    QString fileSha256;
    AttemptImage sent;       // after the fill; no bytes: no image was loaded
    bool allErase = false;
    QString releaseLabel;    // empty when no release list is set
    QString releaseListSha256;
};

// an admitted image as it is sent
RecordImage recordImage(const AdmittedImage &image, const AttemptImage &sent, bool allErase);

// What a front-end knows as an attempt starts.
struct RecordStart {
    QString frontEnd;        // kFrontEndWindow, kFrontEndStation or kFrontEndFlash
    QDateTime startedUtc;
    QString deviceRow;       // the device row's text as the record keeps it
    std::uint32_t deviceIds = 0; // the row's vendor and product ID; 0 for a port row
    QString position;        // empty when unknown
    QString deviceSerial;
    QString portName;        // a unit already in boot mode: its port, until the search opens one
    RecordImage image;
};

// The start of a record of `device` as the front-end lists it: its row's text, IDs and position,
// `serial` (the serial number the front-end knows the unit by as it starts; empty: none yet),
// and for a unit already in boot mode (a row without IDs) its port, named by the row. The one
// way every front-end fills a RecordStart; a front-end that names its rows otherwise (the
// station) changes deviceRow afterwards.
RecordStart recordStartOf(const QString &frontEnd, const QDateTime &startedUtc, const ListedDevice &device,
                          const QString &serial, const RecordImage &image);

AttemptRecord startRecord(const RecordStart &start);

// A unit the line refused before anything was sent to it: the record of every front-end,
// started when the front-end began with the unit (before asking the factory about it) and
// ended when it was refused, with the refusal's text as its status message. The front-end
// finishes it (finishRecord) like any other.
AttemptRecord refusedRecord(const RecordStart &start, const QString &text, const QDateTime &endedUtc);

// the refusal's text of a unit the factory would not let through, with the factory's reason
QString factoryRefusalText(const QString &reason);

// What a front-end adds at the verdict.
struct RecordEnd {
    QString statusMessage;
    std::optional<QString> stepLabel; // none: the attempt's last step label stays
    QString logFile;                  // the failure log's file name; empty when none
    int successCount = 0;             // the front-end's counters after the verdict
    int failCount = 0;
    QString serialIfUnknown;          // the serial number learnt during the attempt
};

AttemptRecord finishRecord(AttemptRecord record, const RecordEnd &end);

// Every finished record of every front-end passes here on its way to the history (none
// kept when `history` is null): the one point where a record is complete.
void keepRecord(StationHistory *history, const AttemptRecord &record);
