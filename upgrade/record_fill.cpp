/*
 * Copies an attempt's facts into its history record, deriving some on the way: size, hash and chip
 * model from the bytes sent, duration and failed step from the verdict. Without a measured
 * duration, setVerdictFields reads record.startedUtc, which must be set before.
 */
#include "upgrade/record_fill.h"

#include "files/image_layout.h"
#include "release/release_list.h"
#include "upgrade/reply_fields.h"
#include "upgrade/step_names.h"

void setImageFields(AttemptRecord &record, const QString &path, const QString &fileSha256, const QByteArray &sent,
                    bool bootImage, bool allErase, int blockTotal)
{
    record.imagePath = path;
    record.imageSize = sent.size();
    // The file's own hash, taken as given; it differs from sentSha256 when the fill changed the
    // bytes.
    record.imageSha256 = fileSha256;
    record.imageSha256Of = kImageHashOfFile;
    record.sentSha256 = sha256Hex(sent);
    record.chipModel = chipModelText(sent.mid(kChipModelOffset, kChipModelSize)).trimmed();
    record.bootImage = bootImage;
    record.allErase = allErase;
    record.blockTotal = blockTotal;
}

void setVerdictFields(AttemptRecord &record, const QDateTime &endedUtc, const QString &result, int step,
                      const QString &statusMessage, const QString &stepLabel, const QString &logFile,
                      qint64 durationMs)
{
    record.endedUtc = endedUtc;
    // Zero counts as measured; an invalid start time makes the fallback 0.
    if (durationMs >= 0)
        record.durationMs = durationMs;
    else
        record.durationMs = record.startedUtc.isValid() ? record.startedUtc.msecsTo(endedUtc) : 0;
    record.result = result;
    const bool failed = result == kResultFailure;
    record.failedStep = failed ? step : -1;
    record.failedStepName = failed ? upgradeStepName(step) : QString();
    record.statusMessage = statusMessage;
    record.stepLabel = stepLabel;
    record.logFile = logFile;
}
