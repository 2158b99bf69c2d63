#include "history/history_schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace {

struct Migration
{
    int version;                // user_version once the statements ran
    QStringList statements;
};

// Append a step for each change; never edit one that has shipped. A column added later
// needs a default, so that rows written by an older tool read sensibly.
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
    };
    return steps;
}

bool run(QSqlDatabase &db, const QString &statement, QSqlError *error, QSqlQuery *query = nullptr)
{
    QSqlQuery local(db);
    QSqlQuery &q = query ? *query : local;
    if (q.exec(statement))
        return true;
    *error = q.lastError();
    return false;
}

} // namespace

int historySchemaVersion()
{
    return migrations().back().version;
}

QSqlError migrateHistory(QSqlDatabase &db)
{
    QSqlError error;
    QSqlQuery versionQuery(db);
    if (!run(db, QStringLiteral("PRAGMA user_version"), &error, &versionQuery))
        return error;
    const int fileVersion = versionQuery.next() ? versionQuery.value(0).toInt() : 0;
    versionQuery.finish();

    for (const Migration &step : migrations()) {
        if (step.version <= fileVersion)
            continue;
        // IMMEDIATE: a second tool starting on the same file waits instead of racing us
        if (!run(db, QStringLiteral("BEGIN IMMEDIATE"), &error))
            return error;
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
