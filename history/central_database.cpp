/*
 * Holds the PostgreSQL side of the line's history: connect options, session settings, table
 * layout, and the columns with their value conversion. A caller checks the service name, opens the
 * connection with the options, then runs prepareCentralSession before prepareCentralTable, so that
 * the table work already falls under the time-outs. Rows are then built in the order of
 * centralColumns, with centralValue converting each field. Failures come back as false with a
 * one-line reason made by firstErrorLine.
 */
#include "central_database.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

bool isValidServiceName(const QString &name)
{
    // Compiled once and reused. The + also turns down an empty name, and a name such as
    // "line;port=1" fails at the ';'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return plain.match(name).hasMatch();
}

QString centralConnectOptions(const QString &service)
{
    // Qt's driver takes the options separated by ';'. The units differ: connect_timeout is in
    // seconds, tcp_user_timeout in milliseconds, so these are 5 and 15 seconds.
    return QStringLiteral("service=%1;connect_timeout=5;tcp_user_timeout=15000").arg(service);
}

// The settings belong to the session, so this has to run again after each reopening. The reason
// pointer is written without a check and must not be null.
bool prepareCentralSession(QSqlDatabase &db, CentralTimeouts timeouts, QString *reason)
{
    QSqlQuery q(db);
    // set_config is used because a plain SET takes no bound parameters. Its last argument, false,
    // keeps the setting beyond the current transaction. A number without a unit is read as
    // milliseconds, so "2000" is two seconds.
    q.prepare(QStringLiteral("SELECT set_config('client_min_messages', 'error', false),"
                             " set_config('lock_timeout', ?, false), set_config('statement_timeout', ?, false)"));
    q.addBindValue(QString::number(timeouts.lockMs));
    q.addBindValue(QString::number(timeouts.statementMs));
    if (!q.exec()) {
        *reason = firstErrorLine(q.lastError());
        return false;
    }
    return true;
}

namespace {

// the unique index of the current layout, and the unique constraint of the first one
const QString kRecordKeyIndex = QStringLiteral("attempts_station_file_id_local_id");
// Absent from a table made by the statements below, so finding this name marks a table that still
// has the old key.
const QString kFirstRecordKey = QStringLiteral("attempts_station_local_id_key");
// the column added last: the columns added with it came in the same transaction
const QString kNewestColumn = QStringLiteral("image_sha256_of");

} // namespace

// The order matters: the lock comes first, file_id must exist before the index that covers it, and
// the new unique index stands before the old constraint is dropped. Whoever adds a column here
// must also make kNewestColumn name it, or prepareCentralTable takes a table without it as current
// and never runs these statements.
QStringList centralTableStatements()
{
    return {
        // stations that start together take turns; the lock ends with the transaction
        QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('firmware line history: attempts layout'))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS attempts ("
                       " id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                       " station TEXT NOT NULL,"
                       " file_id TEXT NOT NULL DEFAULT '',"
                       " local_id BIGINT NOT NULL,"
                       " started_at TIMESTAMPTZ,"
                       " ended_at TIMESTAMPTZ,"
                       " duration_ms BIGINT,"
                       " result TEXT,"
                       " failed_step INTEGER,"
                       " failed_step_name TEXT,"
                       " status_message TEXT,"
                       " step_label TEXT,"
                       " log_file TEXT,"
                       " device_row TEXT,"
                       " vendor_id INTEGER,"
                       " product_id INTEGER,"
                       " device_serial TEXT,"
                       " port_name TEXT,"
                       " image_path TEXT,"
                       " image_size BIGINT,"
                       " image_sha256 TEXT,"
                       " chip_model TEXT,"
                       " boot_image BOOLEAN,"
                       " all_erase BOOLEAN,"
                       " block_total INTEGER,"
                       " image_info_checked BOOLEAN,"
                       " success_count INTEGER,"
                       " fail_count INTEGER,"
                       " tool_version TEXT,"
                       " port_position TEXT NOT NULL DEFAULT '',"
                       " front_end TEXT NOT NULL DEFAULT '',"
                       " release_label TEXT NOT NULL DEFAULT '',"
                       " release_list_sha256 TEXT NOT NULL DEFAULT '',"
                       " sent_sha256 TEXT NOT NULL DEFAULT '',"
                       " image_sha256_of TEXT NOT NULL DEFAULT 'sent',"
                       " received_at TIMESTAMPTZ NOT NULL DEFAULT now())"),
        // a table of the first layout: its rows keep the file id '' and their numbers
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS file_id TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON attempts (station, file_id, local_id)")
            .arg(kRecordKeyIndex),
        QStringLiteral("ALTER TABLE attempts DROP CONSTRAINT IF EXISTS %1").arg(kFirstRecordKey),
        QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_started_at ON attempts (started_at)"),
        // a table of an earlier layout: its rows read as empty in the columns added since
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS port_position TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS front_end TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS release_label TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS release_list_sha256 TEXT NOT NULL DEFAULT ''"),
        // the rows before hold the hash of the bytes sent in image_sha256, and say so
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS sent_sha256 TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE attempts ADD COLUMN IF NOT EXISTS image_sha256_of TEXT NOT NULL DEFAULT 'sent'"),
    };
}

bool prepareCentralTable(QSqlDatabase &db, QString *reason)
{
    // to_regclass gives NULL for an unknown name instead of an error, so a missing table simply
    // makes the check false. A first-layout table fails it as well, since the new index is absent
    // and the old constraint's index is there. If the query itself fails, the full preparation
    // below runs and reports its own error.
    QSqlQuery q(db);
    // the usual case, read without a lock: the table is there in the current layout
    if (q.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL AND to_regclass('%2') IS NULL"
                              " AND EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('attempts')"
                              " AND attname = '%3' AND NOT attisdropped)")
                   .arg(kRecordKeyIndex, kFirstRecordKey, kNewestColumn))
        && q.next() && q.value(0).toBool())
        return true;
    q.finish();
    // PostgreSQL can roll back table changes too, so a failure halfway leaves the old layout
    // whole. The advisory lock taken by the first statement is held until this transaction ends.
    if (!db.transaction()) {
        *reason = QStringLiteral("cannot prepare the attempts table: %1").arg(firstErrorLine(db.lastError()));
        return false;
    }
    for (const QString &statement : centralTableStatements()) {
        if (!q.exec(statement)) {
            *reason = QStringLiteral("cannot prepare the attempts table: %1").arg(firstErrorLine(q.lastError()));
            q.finish();
            db.rollback();
            return false;
        }
        q.finish();
    }
    if (!db.commit()) {
        *reason = QStringLiteral("cannot prepare the attempts table: %1").arg(firstErrorLine(db.lastError()));
        return false;
    }
    return true;
}

// The order is a contract: the sync worker selects, binds and looks up fields by position, and
// expects station, file_id, local_id and started_at at 0 to 3. The columns id and received_at are
// left out because the central database fills them itself.
const QVector<CentralColumn> &centralColumns()
{
    using C = CentralColumn;
    static const QVector<CentralColumn> columns{
        {"station", C::Text},          {"file_id", C::Text},          {"local_id", C::Integer},
        {"started_at", C::Time},       {"ended_at", C::Time},         {"duration_ms", C::Integer},
        {"result", C::Text},           {"failed_step", C::Integer},   {"failed_step_name", C::Text},
        {"status_message", C::Text},   {"step_label", C::Text},       {"log_file", C::Text},
        {"device_row", C::Text},       {"vendor_id", C::Integer},     {"product_id", C::Integer},
        {"device_serial", C::Text},    {"port_name", C::Text},        {"image_path", C::Text},
        {"image_size", C::Integer},    {"image_sha256", C::Text},     {"chip_model", C::Text},
        {"boot_image", C::Flag},       {"all_erase", C::Flag},        {"block_total", C::Integer},
        {"image_info_checked", C::Flag}, {"success_count", C::Integer}, {"fail_count", C::Integer},
        {"tool_version", C::Text},     {"port_position", C::Text},    {"front_end", C::Text},
        {"release_label", C::Text},    {"release_list_sha256", C::Text},
        {"sent_sha256", C::Text},      {"image_sha256_of", C::Text},
    };
    return columns;
}

// Each failure returns a null QVariant with a type, which is bound as SQL NULL.
QVariant centralValue(const QVariant &stored, CentralColumn::Type type)
{
    bool ok = false;
    switch (type) {
    case CentralColumn::Text:
        if (stored.isNull())
            return QVariant(QVariant::String);
        return stored.toString().remove(QChar(0));
    case CentralColumn::Integer: {
        // A numeric text such as "12" still converts to 12, while "abc" clears ok and becomes NULL
        // instead of a misleading 0.
        const qlonglong value = stored.toLongLong(&ok);
        return stored.isNull() || !ok ? QVariant(QVariant::LongLong) : QVariant(value);
    }
    case CentralColumn::Flag: {
        const qlonglong value = stored.toLongLong(&ok);
        // Any number other than 0 counts as true, so 2 is true as well.
        return stored.isNull() || !ok ? QVariant(QVariant::Bool) : QVariant(value != 0);
    }
    case CentralColumn::Time: {
        const QDateTime time = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
        if (stored.isNull() || !time.isValid())
            return QVariant(QVariant::String);
        // Sent as text with a trailing Z, so the server's time zone setting cannot shift it: 10:00
        // at +02:00 goes out as 08:00Z. A stored time without an offset is taken as local time
        // before the conversion.
        return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    }
    }
    return QVariant();
}

QString firstErrorLine(const QSqlError &error)
{
    // The server's own words are preferred; the driver's text serves when there are none, as when
    // the failure arose in the driver.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown error");
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}
