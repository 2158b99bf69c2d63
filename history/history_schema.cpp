#include "history/history_schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <vector>

namespace {

struct Migration
{
    int version;                // user_version once the statements ran
    QStringList statements;
};

// Append a step for each change; never edit one that has shipped. A column added later
// needs a default, so that rows written by an older tool read sensibly. A statement may name
// :new_file_id, a random identity made for this run of the step.
const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> steps = {
        {1,
         {QStringLiteral("CREATE TABLE IF NOT EXISTS attempts ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " started_at TEXT, ended_at TEXT, duration_ms INTEGER,"
                         " result TEXT, failed_step INTEGER NULL, failed_step_name TEXT,"
                         " status_message TEXT, step_label TEXT, log_file TEXT,"
                         " device_row TEXT, vendor_id INTEGER, product_id INTEGER,"
                         " device_serial TEXT, port_name TEXT,"
                         " image_path TEXT, image_size INTEGER, image_sha256 TEXT, chip_model TEXT,"
                         " boot_image INTEGER, all_erase INTEGER, block_total INTEGER,"
                         " image_info_checked INTEGER, success_count INTEGER, fail_count INTEGER,"
                         " station TEXT, tool_version TEXT,"
                         " central_sent INTEGER NOT NULL DEFAULT 0)")}},
        // the file's identity: the central database tells the records of a replaced file
        // from those of the file before it, whose record numbers start at 1 as well
        {2,
         {QStringLiteral("CREATE TABLE IF NOT EXISTS history_file ("
                         " one_row INTEGER PRIMARY KEY CHECK (one_row = 1),"
                         " file_id TEXT NOT NULL)"),
          QStringLiteral("INSERT OR IGNORE INTO history_file (one_row, file_id) VALUES (1, :new_file_id)")}},
        // what a year of a line (a million records) needs to stay fast: the reader's periods
        // and its order; the reader's figures, read from an index that holds every column
        // they need (a device's attempts in time order) rather than from the table, which is
        // several times larger; and the central sync's records not yet sent (an index that
        // holds only those)
        {3,
         {QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_started_at ON attempts (started_at)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_unit ON attempts (device_serial, started_at, station,"
                         " result, duration_ms, ended_at, failed_step, failed_step_name)"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_unsent ON attempts (id) WHERE central_sent = 0")}},
        // where the device sat, which front-end made the record, and the release list the
        // image was checked against; the rows of older tools read as empty. The summary's
        // per-port and per-release figures come from one pass over an index that starts with
        // the two and holds every column their filters and counts need.
        {4,
         {QStringLiteral("ALTER TABLE attempts ADD COLUMN port_position TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE attempts ADD COLUMN front_end TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE attempts ADD COLUMN release_label TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE attempts ADD COLUMN release_list_sha256 TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("CREATE INDEX IF NOT EXISTS attempts_port_release ON attempts (port_position,"
                         " release_label, result, started_at, station, device_serial)")}},
        // the image named by its file's hash, and the hash of the bytes sent kept beside it.
        // The rows before held the hash of the bytes sent in image_sha256: they keep it there,
        // marked 'sent', and have it copied to sent_sha256. Rows an older tool adds to this
        // file later hold the same and take the same mark by default.
        {5,
         {QStringLiteral("ALTER TABLE attempts ADD COLUMN sent_sha256 TEXT NOT NULL DEFAULT ''"),
          QStringLiteral("ALTER TABLE attempts ADD COLUMN image_sha256_of TEXT NOT NULL DEFAULT 'sent'"),
          QStringLiteral("UPDATE attempts SET sent_sha256 = image_sha256 WHERE image_sha256 IS NOT NULL")}},
    };
    return steps;
}

const QString kNewFileId = QStringLiteral(":new_file_id");

bool run(QSqlDatabase &db, const QString &statement, QSqlError *error, QSqlQuery *query = nullptr)
{
    QSqlQuery local(db);
    QSqlQuery &q = query ? *query : local;
    bool done = false;
    if (statement.contains(kNewFileId)) {
        done = q.prepare(statement);
        q.bindValue(kNewFileId, QUuid::createUuid().toString(QUuid::WithoutBraces));
        done = done && q.exec();
    } else {
        done = q.exec(statement);
    }
    if (!done)
        *error = q.lastError();
    return done;
}

// the file's user_version; -1 with *error set when it cannot be read
int fileVersion(QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery query(db);
    if (!run(db, QStringLiteral("PRAGMA user_version"), error, &query))
        return -1;
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

int historySchemaVersion()
{
    return migrations().back().version;
}

QSqlError migrateHistory(QSqlDatabase &db)
{
    QSqlError error;
    const int found = fileVersion(db, &error);
    if (found < 0)
        return error;

    for (const Migration &step : migrations()) {
        if (step.version <= found)
            continue;
        // IMMEDIATE: a second tool starting on the same file waits instead of racing us
        if (!run(db, QStringLiteral("BEGIN IMMEDIATE"), &error))
            return error;
        // and once it holds the lock, skips what the other tool did meanwhile
        const int now = fileVersion(db, &error);
        if (now < 0 || now >= step.version) {
            QSqlError ignored;
            run(db, QStringLiteral("ROLLBACK"), &ignored);
            if (now < 0)
                return error;
            continue;
        }
        bool done = true;
        for (const QString &statement : step.statements)
            done = done && run(db, statement, &error);
        done = done && run(db, QStringLiteral("PRAGMA user_version = %1").arg(step.version), &error);
        done = done && run(db, QStringLiteral("COMMIT"), &error);
        if (!done) {
            QSqlError ignored;
            run(db, QStringLiteral("ROLLBACK"), &ignored);
            return error;
        }
    }
    return QSqlError();
}

QString historyFileId(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT file_id FROM history_file")) || !query.next())
        return QString();
    return query.value(0).toString();
}
