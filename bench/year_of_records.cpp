#include "year_of_records.h"

#include "history/history_file.h"
#include "history/history_schema.h"
#include "history/record_columns.h"
#include "upgrade/step_names.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QDateTime kFirstStart(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC);
constexpr qint64 kSpacingMs = 31536;  // a million records in a year
constexpr int kStations = 8;

// the steps that fail on a line, by how often
constexpr int kFailingSteps[] = {4, 4, 4, 8, 8, 0, 1, 9, 11, 12};

AttemptRecord recordAt(int i, qint64 unit, bool retry)
{
    AttemptRecord r;
    r.startedUtc = kFirstStart.addMSecs(qint64(i) * kSpacingMs);
    r.durationMs = 4000 + (i * 7919) % 2500;
    if (i % 200003 == 17)
        r.durationMs = -3596000 + r.durationMs;  // the clock stepped back an hour meanwhile
    r.endedUtc = r.startedUtc.addMSecs(r.durationMs);
    r.station = QStringLiteral("station-%1").arg(i % kStations);
    r.deviceRow = QStringLiteral("Line Device");
    r.vendorId = 0x7a3c;
    r.productId = 0x0001;
    r.portName = QStringLiteral("ttyACM%1").arg(i % 4);
    r.imagePath = QStringLiteral("/home/line/firmware/line-firmware-%1.bin").arg(1 + i / 250000);
    r.imageSize = 262144;
    r.imageSha256 = QString(64, QLatin1Char("abcd"[i / 250000 % 4]));
    r.chipModel = QStringLiteral("LD-A1");
    r.allErase = true;
    r.blockTotal = 256;
    r.imageInfoChecked = true;
    r.toolVersion = QStringLiteral("1.2.11");
    r.successCount = i;
    r.failCount = i / 33;
    r.frontEnd = kFrontEndStation;
    r.releaseLabel = QStringLiteral("LD-A1 2.%1.0").arg(1 + i / 250000);
    r.releaseListSha256 = QString(64, QLatin1Char("0123"[i / 250000 % 4]));
    if (!retry && i % 100 == 50) {
        r.result = kResultNotStarted;
        r.statusMessage = QStringLiteral("hid device not found");
        return r;
    }
    r.deviceSerial = QStringLiteral("U%1").arg(unit, 7, 10, QLatin1Char('0'));
    r.position = QStringLiteral("1-1.%1").arg(1 + unit % 8);
    if (!retry && i % 33 == 7) {
        const int step = kFailingSteps[(i / 33) % 10];
        r.result = kResultFailure;
        r.failedStep = step;
        r.failedStepName = upgradeStepName(step);
        r.statusMessage = QStringLiteral("upgrade fail %1").arg(step);
        r.logFile = r.startedUtc.toString(QStringLiteral("yy-MM-dd HH-mm-ss")) + QStringLiteral("log.txt");
        return r;
    }
    r.result = kResultSuccess;
    r.statusMessage = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
    r.stepLabel = QStringLiteral("UPGRADE FIRMWARE SUCESS");
    return r;
}

bool holdsRecords(const QString &path, int records)
{
    if (!QFile::exists(path))
        return false;
    bool holds = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("year-check"));
        db.setDatabaseName(path);
        QSqlQuery count(db);
        QSqlQuery version(db);
        holds = db.open() && count.exec(QStringLiteral("SELECT count(*) FROM attempts")) && count.next()
            && count.value(0).toInt() == records && version.exec(QStringLiteral("PRAGMA user_version"))
            && version.next() && version.value(0).toInt() == historySchemaVersion();
        count.finish();
        version.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("year-check"));
    return holds;
}

} // namespace

bool ensureYearOfRecords(const QString &path, int records, YearOfRecords *year, QString *error)
{
    year->path = path;
    year->records = records;
    qint64 unit = 0;
    bool retry = false;
    for (int i = 0; i < records; ++i) {
        const AttemptRecord r = recordAt(i, retry ? unit : ++unit, retry);
        retry = r.result == kResultFailure;
        if (!r.logFile.isEmpty())
            year->logFile = r.logFile;
        year->lastStartUtc = r.startedUtc;
    }
    if (holdsRecords(path, records))
        return true;

    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    {
        // made and migrated as the tool makes it
        HistoryFile file(path);
        HistoryFault fault;
        if (!file.open(&fault)) {
            *error = fault.reason;
            return false;
        }
    }
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("year-writer"));
        db.setDatabaseName(path);
        written = db.open() && db.transaction();
        QSqlQuery insert(db);
        written = written && insert.prepare(insertRecordStatement());
        unit = 0;
        retry = false;
        for (int i = 0; written && i < records; ++i) {
            const AttemptRecord r = recordAt(i, retry ? unit : ++unit, retry);
            retry = r.result == kResultFailure;
            bindRecord(insert, r);
            written = insert.exec();
        }
        if (!written)
            *error = insert.lastError().text();
        insert.finish();
        written = written && QSqlQuery(db).exec(QStringLiteral("UPDATE attempts SET central_sent = 1"));
        written = written && db.commit();
        if (!written && error->isEmpty())
            *error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("year-writer"));
    return written;
}
