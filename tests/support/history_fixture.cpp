/*
 * Gives a test plain SQL access to a history file over an SQLite connection of the fixture's own.
 * With FirstVersion the constructor builds the table, which add() fills from the defaults and the
 * caller's changes; column(), value(), records() and ids() read back what is there. add(), exec()
 * and sentCount() end the whole program through qFatal when they fail, while the other readers
 * leave a failure to show in what they return. sampleRecord() stands apart and builds a record in
 * memory.
 */
#include "history_fixture.h"

#include "history/record_columns.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace {

// Values for each column but id and central_sent, which SQLite fills in itself: the next number
// and 0. Each key must be a column of the table, as add() builds its INSERT from the keys.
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

// The object's address in hex makes the connection name, so two fixtures alive at once, even on
// one file, do not share a connection.
HistoryFixture::HistoryFixture(const QString &path, Start start)
    : filePath(path), connection(QStringLiteral("history-fixture-%1").arg(quintptr(this), 0, 16))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    const bool opened = db.open();
    if (start == AsFound)
        return;  // a file that does not open fails the reads that follow
    if (!opened)
        qFatal("cannot create %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
    // WAL mode is stored in the file, so it also holds for connections opened later.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA user_version=1"));
    exec(firstVersionTable());
}

HistoryFixture::~HistoryFixture()
{
    // This handle is a temporary, gone before removeDatabase(); a copy from database() still held
    // then would make Qt warn that the connection is in use.
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
}

QSqlDatabase HistoryFixture::database() const
{
    return QSqlDatabase::database(connection, false);
}

// The extra text lands straight after the last default, so it needs its own leading comma: ", a
// TEXT" makes the statement end in "DEFAULT 0, a TEXT)".
QString HistoryFixture::firstVersionTable(const QString &extraColumns)
{
    return QStringLiteral(
               "CREATE TABLE attempts (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT,"
               " ended_at TEXT, duration_ms INTEGER, result TEXT, failed_step INTEGER NULL,"
               " failed_step_name TEXT, status_message TEXT, step_label TEXT, log_file TEXT,"
               " device_row TEXT, vendor_id INTEGER, product_id INTEGER, device_serial TEXT,"
               " port_name TEXT, image_path TEXT, image_size INTEGER, image_sha256 TEXT,"
               " chip_model TEXT, boot_image INTEGER, all_erase INTEGER, block_total INTEGER,"
               " image_info_checked INTEGER, success_count INTEGER, fail_count INTEGER,"
               " station TEXT, tool_version TEXT, central_sent INTEGER NOT NULL DEFAULT 0%1)")
        .arg(extraColumns);
}

qint64 HistoryFixture::add(const QVariantMap &columns)
{
    // Changes replace a default or add a column: setting result still inserts 26 columns, setting
    // central_sent makes it 27.
    QVariantMap values = defaults();
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        values.insert(it.key(), it.value());
    QStringList marks;
    for (int i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(database());
    q.prepare(QStringLiteral("INSERT INTO attempts (%1) VALUES (%2)")
                  .arg(values.keys().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    // QMap iterates in key order, as keys() does, so each value meets its own column's mark.
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        qFatal("cannot add a record: %s", qPrintable(q.lastError().text()));
    return q.lastInsertId().toLongLong();
}

void HistoryFixture::exec(const QString &statement)
{
    QSqlQuery q(database());
    if (!q.exec(statement))
        qFatal("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
}

QVariantList HistoryFixture::column(const QString &sql)
{
    QVariantList values;
    QSqlQuery query(database());
    // One invalid entry marks a failure, as an empty list means that no row matched. value()
    // returns an invalid QVariant for both.
    if (!query.exec(sql))
        return {QVariant()};
    while (query.next())
        values << query.value(0);
    return values;
}

QVariant HistoryFixture::value(const QString &sql)
{
    const QVariantList values = column(sql);
    return values.isEmpty() ? QVariant() : values.first();
}

QList<AttemptRecord> HistoryFixture::records()
{
    QList<AttemptRecord> list;
    QSqlQuery query(database());
    // After a failed exec() next() is false, so the list stays empty.
    query.exec(QStringLiteral("SELECT * FROM attempts ORDER BY id"));
    while (query.next())
        list << recordFromRow(query);
    return list;
}

QList<qint64> HistoryFixture::ids()
{
    QList<qint64> list;
    // A failed query shows up as the single id 0, which AUTOINCREMENT does not give out by itself.
    for (const QVariant &id : column(QStringLiteral("SELECT id FROM attempts ORDER BY id")))
        list << id.toLongLong();
    return list;
}

int HistoryFixture::sentCount()
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM attempts WHERE central_sent = 1")) || !q.next())
        qFatal("cannot count sent records: %s", qPrintable(q.lastError().text()));
    return q.value(0).toInt();
}

std::function<void()> HistoryFixture::lockExclusively(const QString &path)
{
    // Shared because std::function needs a callable it can copy and a fixture cannot be copied;
    // the connection lives as long as the returned function does.
    auto holder = std::make_shared<HistoryFixture>(path);
    QSqlQuery(holder->database()).exec("PRAGMA journal_mode = WAL");
    QSqlQuery(holder->database()).exec("CREATE TABLE other (x)");
    // In WAL mode this keeps out other writers while readers go on.
    QSqlQuery(holder->database()).exec("BEGIN EXCLUSIVE");
    QSqlQuery(holder->database()).exec("INSERT INTO other VALUES (1)");
    return [holder] { QSqlQuery(holder->database()).exec("COMMIT"); };
}

AttemptRecord sampleRecord(const QString &tag)
{
    AttemptRecord r;
    r.startedUtc = QDateTime(QDate(2026, 12, 16), QTime(4, 22, 6, 123), Qt::UTC);
    // 04:22:06.123 plus 4043 ms is 04:22:10.166, which agrees with durationMs.
    r.endedUtc = r.startedUtc.addMSecs(4043);
    r.durationMs = 4043;
    r.result = QStringLiteral("failure");
    r.failedStep = 4;
    r.failedStepName = QStringLiteral("chip model");
    r.statusMessage = tag;
    r.stepLabel = QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7");
    r.logFile = QStringLiteral("26-12-16 05-22-06log.txt");
    r.deviceRow = QStringLiteral("LD Keyboard");
    r.vendorId = 0x7a3c;
    r.productId = 0xfe01;
    r.deviceSerial = QStringLiteral("SN-") + tag;
    r.portName = QStringLiteral("ttyACM0");
    r.imagePath = QStringLiteral("/line/images/fw.bin");
    r.imageSize = 262144;
    r.imageSha256 = QString(64, QLatin1Char('a'));
    // A different digit in each hash makes swapped fields show.
    r.sentSha256 = QString(64, QLatin1Char('c'));
    r.chipModel = QStringLiteral("LD-A1");
    r.bootImage = true;
    r.allErase = true;
    r.blockTotal = 256;
    r.imageInfoChecked = true;
    r.successCount = 7;
    r.failCount = 2;
    r.station = QStringLiteral("station-3");
    r.toolVersion = QStringLiteral("1.2.11");
    r.position = QStringLiteral("1-1.3");
    r.frontEnd = kFrontEndStation;
    r.releaseLabel = QStringLiteral("LD-A1 2.4.0 ") + tag;
    r.releaseListSha256 = QString(64, QLatin1Char('5'));
    return r;
}
