#include "attempt_row.h"

#include <QJsonObject>
#include <QJsonValue>

QString isoUtc(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

const QVector<RowColumn> &rowColumns()
{
    using R = const AttemptRow &;
    static const QVector<RowColumn> columns{
        {"station", RowColumn::Text, [](R r) { return QVariant(r.station); }},
        {"local_id", RowColumn::Integer, [](R r) { return QVariant(r.localId); }},
        {"started_at", RowColumn::Time, [](R r) { return QVariant(isoUtc(r.startedUtc)); }},
        {"ended_at", RowColumn::Time, [](R r) { return QVariant(isoUtc(r.endedUtc)); }},
        {"duration_ms", RowColumn::Integer, [](R r) { return QVariant(r.durationMs); }},
        {"result", RowColumn::Text, [](R r) { return QVariant(r.result); }},
        {"failed_step", RowColumn::OptionalInteger,
         [](R r) { return r.failedStep < 0 ? QVariant() : QVariant(r.failedStep); }},
        {"failed_step_name", RowColumn::Text, [](R r) { return QVariant(r.failedStepName); }},
        {"status_message", RowColumn::Text, [](R r) { return QVariant(r.statusMessage); }},
        {"step_label", RowColumn::Text, [](R r) { return QVariant(r.stepLabel); }},
        {"log_file", RowColumn::Text, [](R r) { return QVariant(r.logFile); }},
        {"device_row", RowColumn::Text, [](R r) { return QVariant(r.deviceRow); }},
        {"vendor_id", RowColumn::UsbId, [](R r) { return QVariant(usbIdText(r.vendorId)); }},
        {"product_id", RowColumn::UsbId, [](R r) { return QVariant(usbIdText(r.productId)); }},
        {"device_serial", RowColumn::Text, [](R r) { return QVariant(r.deviceSerial); }},
        {"port_name", RowColumn::Text, [](R r) { return QVariant(r.portName); }},
        {"image_path", RowColumn::Text, [](R r) { return QVariant(r.imagePath); }},
        {"image_size", RowColumn::Integer, [](R r) { return QVariant(r.imageSize); }},
        {"image_sha256", RowColumn::Text, [](R r) { return QVariant(r.imageSha256); }},
        {"chip_model", RowColumn::Text, [](R r) { return QVariant(r.chipModel); }},
        {"boot_image", RowColumn::Flag, [](R r) { return QVariant(r.bootImage); }},
        {"all_erase", RowColumn::Flag, [](R r) { return QVariant(r.allErase); }},
        {"block_total", RowColumn::Integer, [](R r) { return QVariant(r.blockTotal); }},
        {"image_info_checked", RowColumn::Flag, [](R r) { return QVariant(r.imageInfoChecked); }},
        {"success_count", RowColumn::Integer, [](R r) { return QVariant(r.successCount); }},
        {"fail_count", RowColumn::Integer, [](R r) { return QVariant(r.failCount); }},
        {"tool_version", RowColumn::Text, [](R r) { return QVariant(r.toolVersion); }},
    };
    return columns;
}

QString usbIdText(int id)
{
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

QJsonObject rowJson(const AttemptRow &row)
{
    QJsonObject object;
    for (const RowColumn &column : rowColumns())
        object.insert(QString::fromLatin1(column.name), QJsonValue::fromVariant(column.value(row)));
    return object;
}
