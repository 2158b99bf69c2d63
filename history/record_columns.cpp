/*
 * Translates between an AttemptRecord and a row of the table attempts, in both directions. Writing
 * goes by position: the column list gives the order of the names in the INSERT, and the values are
 * bound in that same order, so a query has to be prepared with the statement built here before a
 * record is bound and executed. Reading goes by column name, so the order of the columns in a
 * SELECT does not matter and a file with fewer columns can still be read.
 */
#include "history/record_columns.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// a null text would bind as NULL; the table holds '' for "none"
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

// The order here is the contract with bindRecord. A new column needs a migration step, an entry
// here, a bind at the same position and a read in recordFromRow. id and central_sent are left out
// on purpose: SQLite assigns the first, and the second starts at its default 0, which makes the
// record unsent.
const QStringList &recordColumns()
{
    static const QStringList columns = {
        QStringLiteral("started_at"),     QStringLiteral("ended_at"),
        QStringLiteral("duration_ms"),    QStringLiteral("result"),
        QStringLiteral("failed_step"),    QStringLiteral("failed_step_name"),
        QStringLiteral("status_message"), QStringLiteral("step_label"),
        QStringLiteral("log_file"),       QStringLiteral("device_row"),
        QStringLiteral("vendor_id"),      QStringLiteral("product_id"),
        QStringLiteral("device_serial"),  QStringLiteral("port_name"),
        QStringLiteral("image_path"),     QStringLiteral("image_size"),
        QStringLiteral("image_sha256"),   QStringLiteral("chip_model"),
        QStringLiteral("boot_image"),     QStringLiteral("all_erase"),
        QStringLiteral("block_total"),    QStringLiteral("image_info_checked"),
        QStringLiteral("success_count"),  QStringLiteral("fail_count"),
        QStringLiteral("station"),        QStringLiteral("tool_version"),
        QStringLiteral("port_position"),  QStringLiteral("front_end"),
        QStringLiteral("release_label"),  QStringLiteral("release_list_sha256"),
        QStringLiteral("sent_sha256"),    QStringLiteral("image_sha256_of"),
    };
    return columns;
}

QString insertRecordStatement()
{
    QStringList marks;
    // One mark per column, so 32 names give 32 marks.
    for (int i = 0; i < recordColumns().size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)")
        .arg(recordColumns().join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// Each call fills the next mark, so two swapped lines would put values in the wrong columns,
// mostly without an error from SQLite.
void bindRecord(QSqlQuery &query, const AttemptRecord &record)
{
    query.addBindValue(notNull(historyTimestamp(record.startedUtc)));
    query.addBindValue(notNull(historyTimestamp(record.endedUtc)));
    query.addBindValue(record.durationMs);
    query.addBindValue(notNull(record.result));
    // A negative step is stored as NULL, which keeps "no failed step" apart from step 0: -1
    // becomes NULL and reads back as -1, while 0 stays 0.
    query.addBindValue(record.failedStep < 0 ? QVariant(QVariant::Int) : QVariant(record.failedStep));
    query.addBindValue(notNull(record.failedStepName));
    query.addBindValue(notNull(record.statusMessage));
    query.addBindValue(notNull(record.stepLabel));
    query.addBindValue(notNull(record.logFile));
    query.addBindValue(notNull(record.deviceRow));
    query.addBindValue(int(record.vendorId));
    query.addBindValue(int(record.productId));
    query.addBindValue(notNull(record.deviceSerial));
    query.addBindValue(notNull(record.portName));
    query.addBindValue(notNull(record.imagePath));
    query.addBindValue(record.imageSize);
    query.addBindValue(notNull(record.imageSha256));
    query.addBindValue(notNull(record.chipModel));
    query.addBindValue(int(record.bootImage));
    query.addBindValue(int(record.allErase));
    query.addBindValue(record.blockTotal);
    query.addBindValue(int(record.imageInfoChecked));
    query.addBindValue(record.successCount);
    query.addBindValue(record.failCount);
    query.addBindValue(notNull(record.station));
    query.addBindValue(notNull(record.toolVersion));
    query.addBindValue(notNull(record.position));
    query.addBindValue(notNull(record.frontEnd));
    query.addBindValue(notNull(record.releaseLabel));
    query.addBindValue(notNull(record.releaseListSha256));
    query.addBindValue(notNull(record.sentSha256));
    query.addBindValue(notNull(record.imageSha256Of));
}

// The query must already stand on a row; this neither executes nor advances it.
AttemptRecord recordFromRow(const QSqlQuery &query)
{
    const QSqlRecord row = query.record();
    // A column the row lacks gives an invalid QVariant, which reads as an empty text, 0 or false,
    // and as -1 for failed_step.
    const auto value = [&](const char *column) { return row.value(QLatin1String(column)); };

    AttemptRecord record;
    record.startedUtc = timeFromHistoryTimestamp(value("started_at").toString());
    record.endedUtc = timeFromHistoryTimestamp(value("ended_at").toString());
    record.durationMs = value("duration_ms").toLongLong();
    record.result = value("result").toString();
    const QVariant failedStep = value("failed_step");
    record.failedStep = failedStep.isNull() ? -1 : failedStep.toInt();
    record.failedStepName = value("failed_step_name").toString();
    record.statusMessage = value("status_message").toString();
    record.stepLabel = value("step_label").toString();
    record.logFile = value("log_file").toString();
    record.deviceRow = value("device_row").toString();
    // The cast keeps the low 16 bits: a stored 65537 would read as 1.
    record.vendorId = static_cast<quint16>(value("vendor_id").toUInt());
    record.productId = static_cast<quint16>(value("product_id").toUInt());
    record.deviceSerial = value("device_serial").toString();
    record.portName = value("port_name").toString();
    record.imagePath = value("image_path").toString();
    record.imageSize = value("image_size").toLongLong();
    record.imageSha256 = value("image_sha256").toString();
    record.chipModel = value("chip_model").toString();
    record.bootImage = value("boot_image").toInt() != 0;
    record.allErase = value("all_erase").toInt() != 0;
    record.blockTotal = value("block_total").toInt();
    record.imageInfoChecked = value("image_info_checked").toInt() != 0;
    record.successCount = value("success_count").toInt();
    record.failCount = value("fail_count").toInt();
    record.station = value("station").toString();
    record.toolVersion = value("tool_version").toString();
    record.position = value("port_position").toString();
    record.frontEnd = value("front_end").toString();
    record.releaseLabel = value("release_label").toString();
    record.releaseListSha256 = value("release_list_sha256").toString();
    record.sentSha256 = value("sent_sha256").toString();
    // a file of an older tool has no mark: its image hash is of the bytes sent
    const QString hashOf = value("image_sha256_of").toString();
    // An empty mark written by bindRecord ends up here too, since an explicit '' bypasses the
    // column's default.
    record.imageSha256Of = hashOf.isEmpty() ? kImageHashOfSent : hashOf;
    return record;
}

QString historyTimestamp(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    // UTC with milliseconds gives texts of one width that sort in time order, as the indexes on
    // started_at need: 12:00:00.250 at UTC+2 is stored as 10:00:00.250Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime timeFromHistoryTimestamp(const QString &text)
{
    // An empty text gives an invalid time, so a time that was never set survives the round trip.
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}
