#include "history_fixture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

const char *const kSchema =
    "CREATE TABLE attempts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT, ended_at TEXT, duration_ms INTEGER,"
    " result TEXT, failed_step INTEGER NULL, failed_step_name TEXT, status_message TEXT, step_label TEXT,"
    " log_file TEXT, device_row TEXT, vendor_id INTEGER, product_id INTEGER, device_serial TEXT,"
    " port_name TEXT, image_path TEXT, image_size INTEGER, image_sha256 TEXT, chip_model TEXT,"
    " boot_image INTEGER, all_erase INTEGER, block_total INTEGER, image_info_checked INTEGER,"
    " success_count INTEGER, fail_count INTEGER, station TEXT, tool_version TEXT,"
    " central_sent INTEGER NOT NULL DEFAULT 0)";

QVariantMap defaults()
{
    return {
        {"started_at", "2026-12-16T04:00:00.000Z"}, {"ended_at", "2026-12-16T04:00:06.000Z"},
        {"duration_ms", 6000}, {"result", "success"}, {"failed_step", QVariant()},
        {"failed_step_name", ""}, {"status_message", "UPGRADE FIRMWARE SUCESS "}, {"step_label", ""},
        {"log_file", ""}, {"device_row", "LD-A1 keyboard"}, {"vendor_id", 0x7a3c}, {"product_id", 0x0001},
        {"device_serial", "SN0001"}, {"port_name", "ttyACM0"}, {"image_path", "/images/fw-1.bin"},
        {"image_size", 262144}, {"image_sha256", QString(64, QLatin1Char('a'))}, {"chip_model", "LD-A1"},
        {"boot_image", 0}, {"all_erase", 1}, {"block_total", 256}, {"image_info_checked", 1},
        {"success_count", 1}, {"fail_count", 0}, {"station", "station-1"}, {"tool_version", "1.2.11"},
    };
}

} // namespace

HistoryFixture::HistoryFixture(const QString &path)
    : filePath(path), connection(QStringLiteral("history-fixture-%1").arg(quintptr(this), 0, 16))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    if (!db.open())
        qFatal("cannot create %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA user_version=1"));
    exec(QString::fromLatin1(kSchema));
}

HistoryFixture::~HistoryFixture()
{
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
}

qint64 HistoryFixture::add(const QVariantMap &columns)
{
    QVariantMap values = defaults();
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        values.insert(it.key(), it.value());
    QStringList marks;
    for (int i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)")
                  .arg(values.keys().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        qFatal("cannot add a record: %s", qPrintable(q.lastError().text()));
    return q.lastInsertId().toLongLong();
}

void HistoryFixture::exec(const QString &statement)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(statement))
        qFatal("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
}

int HistoryFixture::sentCount()
{
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE central_sent = 1")) || !q.next())
        qFatal("cannot count sent records: %s", qPrintable(q.lastError().text()));
    return q.value(0).toInt();
}
