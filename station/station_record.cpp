/*
 * Builds what the station keeps about a unit: the start of its record, its saved log and the
 * fields that close the record, along with the verdict words they use. saveStationLog writes the
 * log's file name into the result and finishStationRecord copies it from there, so the log has to
 * be saved first.
 */
#include "station_record.h"

#include "diagnosis/attempt_end.h"
#include "files/log_file_name.h"
#include "files/save_log_file.h"
#include "hid/device_ids.h"
#include "line/attempt_records.h"
#include "upgrade/attempt_log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// positionOfDeviceRow spells these two characters out in its own pattern, so the two must change
// together.
const QString kRowSeparator = QStringLiteral(": ");

} // namespace

QList<std::uint16_t> jobVendors(const StationJob &job)
{
    return repeatVendors(job.homeVendor, job.customVendor);
}

QStringList exactPositions(const QStringList &setting, const PortPattern &pattern)
{
    QStringList positions;
    // Joined and split again so that one entry may itself hold several positions: "1-2, 1-3"
    // followed by "1-2" gives 1-2 and 1-3, if the pattern allows both.
    for (const QString &entry : setting.join(QLatin1Char(',')).split(QLatin1Char(','))) {
        const QString position = entry.trimmed();
        if (!position.contains(QLatin1Char('*')) && pattern.allows(position) && !positions.contains(position))
            positions << position;
    }
    return positions;
}

QString portVerdictText(PortVerdict verdict)
{
    switch (verdict) {
    case PortVerdict::Passed:
        return QStringLiteral("passed");
    case PortVerdict::NotRestarted:
        // the same words close such a unit's log, where a replay reads them back
        return kNotRestartedMessage;
    case PortVerdict::RestartUnseen:
        return QStringLiteral("flashed, not yet seen to restart");
    case PortVerdict::Refused:
        return QStringLiteral("refused");
    case PortVerdict::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString stationDeviceRow(const QString &position, const QString &rowText)
{
    return position + kRowSeparator + rowText;
}

QString positionOfDeviceRow(const QString &deviceRow)
{
    // Anchored at the start, so a position further on in the row text is not taken: "1-2.3: Name"
    // gives "1-2.3", and a row without a leading position gives an empty string.
    static const QRegularExpression kPosition(QStringLiteral("^(\\d+-\\d+(\\.\\d+)*): "));
    const QRegularExpressionMatch match = kPosition.match(deviceRow);
    return match.hasMatch() ? match.captured(1) : QString();
}

RecordStart stationRecordStart(const StationJob &job, const AdmittedImage &image, const QDateTime &startedUtc,
                               const QString &position, const ListedDevice &device, const QString &serial)
{
    RecordImage sent = recordImage(image, job.image, job.allErase);
    // The record names the path the job was given, the same one imageText shows.
    sent.path = job.imagePath;
    RecordStart start = recordStartOf(kFrontEndStation, startedUtc, device, serial, sent);
    // a unit already in boot mode is named by its product string too, as a unit in its firmware
    // is; its port's name goes into the record's port
    const bool portRow = !device.itemData.isValid();
    start.deviceRow = stationDeviceRow(position, portRow && !device.product.isEmpty() ? device.product : device.text);
    start.position = position;
    return start;
}

void saveStationLog(const StationJob &job, PortResult &result)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!QFileInfo(job.logDir).isDir())
        QDir().mkpath(job.logDir);
    // A copy, so the closing line goes into the saved file while the result's own log stays as the
    // attempt left it.
    QString log = result.outcome.log;
    // a failure closes with its message, a unit that did not come back with its verdict's text
    appendClosingMessage(log, result.verdict == PortVerdict::Failed ? result.outcome.message
                                                                    : portVerdictText(result.verdict));
    QString savedPath;
    const QString position = result.position;
    // The time is taken once above, so names made for different ordinals differ in nothing else.
    const auto nameOf = [&now, &position](int ordinal) { return logFileName(now, ordinal, position); };
    if (saveLogFile(job.logDir, nameOf, log.toUtf8(), &savedPath, &result.logError))
        result.logFile = QFileInfo(savedPath).fileName();
}

AttemptRecord finishStationRecord(const AttemptRecord &record, const PortResult &result, int passCount,
                                  int failCount)
{
    RecordEnd end;
    // These two verdicts carry a message that says more than "failed" or "refused"; the others are
    // recorded with the verdict's words, whatever message the outcome holds.
    const bool said = result.verdict == PortVerdict::Failed || result.verdict == PortVerdict::Refused;
    end.statusMessage = said ? result.outcome.message : portVerdictText(result.verdict);
    end.logFile = result.logFile;
    end.successCount = passCount;
    end.failCount = failCount;
    end.serialIfUnknown = result.serial;
    return finishRecord(record, end);
}
