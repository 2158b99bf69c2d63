#include "station_record.h"

#include "files/save_log_file.h"
#include "hid/device_ids.h"
#include "history/record_fields.h"
#include "upgrade/attempt_log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace {

const QString kRowSeparator = QStringLiteral(": ");

} // namespace

QList<std::uint16_t> jobVendors(const StationJob &job)
{
    return repeatVendors(job.homeVendor, job.customVendor);
}

QStringList exactPositions(const QStringList &setting, const PortPattern &pattern)
{
    QStringList positions;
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
        return QStringLiteral("flashed, did not restart");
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
    static const QRegularExpression kPosition(QStringLiteral("^(\\d+-\\d+(\\.\\d+)*): "));
    const QRegularExpressionMatch match = kPosition.match(deviceRow);
    return match.hasMatch() ? match.captured(1) : QString();
}

AttemptRecord beginStationRecord(const StationJob &job, const QDateTime &startedUtc, const QString &position,
                                 const QString &rowText, const QVariant &itemData, const QString &serial)
{
    AttemptRecord record;
    record.startedUtc = startedUtc;
    record.deviceRow = stationDeviceRow(position, rowText);
    record.position = position;
    record.frontEnd = kFrontEndStation;
    if (itemData.isValid()) {
        const std::uint32_t ids = itemData.toUInt();
        record.vendorId = vendorIdOf(ids);
        record.productId = productIdOf(ids);
    } else {
        // a unit already in boot mode: its port, until the search opens one
        record.portName = rowText;
    }
    record.deviceSerial = serial;
    record.station = stationName();
    record.toolVersion = QStringLiteral(BOOT_TOOL_VERSION);
    setImageFields(record, job.imagePath, job.image.bytes, job.image.bootImage, job.allErase, job.image.blockTotal);
    record.releaseLabel = job.releaseLabel;
    record.releaseListSha256 = job.releaseListSha256;
    return record;
}

QString stationLogFileName(const QDateTime &when, const QString &position, int ordinal)
{
    QString place = position;
    static const QRegularExpression kNotInName(QStringLiteral("[^0-9A-Za-z.-]"));
    place.replace(kNotInName, QStringLiteral("_"));
    QString name = QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm-ss")) + QStringLiteral("log ") + place;
    if (ordinal > 1)
        name += QLatin1Char('-') + QString::number(ordinal);
    return name + QStringLiteral(".txt");
}

void saveStationLog(const StationJob &job, PortResult &result)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!QFileInfo(job.logDir).isDir())
        QDir().mkpath(job.logDir);
    QString log = result.outcome.log;
    appendClosingMessage(log, result.outcome.message);
    QString savedPath;
    const QString position = result.position;
    const auto nameOf = [&now, &position](int ordinal) { return stationLogFileName(now, position, ordinal); };
    if (saveLogFile(job.logDir, nameOf, log.toUtf8(), &savedPath, &result.logError))
        result.logFile = QFileInfo(savedPath).fileName();
}

void finishStationRecord(AttemptRecord &record, const PortResult &result, int passCount, int failCount)
{
    const bool said = result.verdict == PortVerdict::Failed || result.verdict == PortVerdict::Refused;
    record.statusMessage = said ? result.outcome.message : portVerdictText(result.verdict);
    record.logFile = result.logFile;
    record.successCount = passCount;
    record.failCount = failCount;
    if (record.deviceSerial.isEmpty())
        record.deviceSerial = result.serial;
}
