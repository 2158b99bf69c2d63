/*
 * Fills a SQLite history file with a requested number of attempts, made by varying a small set of
 * recorded ones. The recorded attempts are loaded from JSON and sorted by outcome and front-end; a
 * generator then walks the indexes in order, picks a recorded attempt for each and rewrites its
 * times, unit, place, release and failure. The variation comes from the index and a running unit
 * number, not from random numbers. Totals per host build up during a pass, so the pass that writes
 * starts from a fresh set, after a first one that just collects what the caller wants to know.
 */
#include "year_of_records.h"

#include "history/history_file.h"
#include "history/history_schema.h"
#include "history/record_columns.h"
#include "upgrade/step_names.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

#include <array>

namespace {

const QDateTime kFirstStart(QDate(2026, 1, 1), QTime(6, 0), Qt::UTC);
constexpr qint64 kSpacingMs = 31536;  // a million records in a year
constexpr int kHosts = 8;             // hosts 0 to 5 run the station, 6 the window, 7 the command
constexpr int kPorts = 8;
constexpr int kReleases = 4;

// the steps that fail on a line, by how often
constexpr int kFailingSteps[] = {4, 4, 4, 8, 8, 0, 1, 9, 11, 12};

// what the status bar and the step label say when a step fails
struct FailureTexts
{
    int step;
    const char *status;
    const char *label;
};
// Steps without an entry here, such as 4, keep the status and label of the recorded failure.
const FailureTexts kFailureTexts[] = {
    {0, "serial not found ", ""},
    {1, " ShakeHand out tSTEP_Idelime", ""},
    {8, "upgrade fail 8", "开始boot"},
    {9, "upgrade fail 9", "停止boot"},
    {11, "upgrade fail 11", "获取INF"},
    {12, "upgrade fail 12", "获取INF"},
};

enum Outcome { Passed, Failed, NotStarted };

QString frontEndOf(int host)
{
    return host < 6 ? kFrontEndStation : host == 6 ? kFrontEndWindow : kFrontEndFlash;
}

AttemptRecord recordFromJson(const QJsonObject &row)
{
    const auto text = [&row](const char *name) { return row.value(QLatin1String(name)).toString(); };
    const auto number = [&row](const char *name) { return qint64(row.value(QLatin1String(name)).toDouble()); };
    const auto flag = [&row](const char *name) { return row.value(QLatin1String(name)).toBool(); };
    AttemptRecord r;
    r.durationMs = number("duration_ms");
    r.result = text("result");
    // JSON null means no step failed and becomes -1; read as a number it would turn into 0, which
    // is itself a step that can fail.
    r.failedStep = row.value(QLatin1String("failed_step")).isNull() ? -1 : int(number("failed_step"));
    r.failedStepName = text("failed_step_name");
    r.statusMessage = text("status_message");
    r.stepLabel = text("step_label");
    r.logFile = text("log_file");
    r.deviceRow = text("device_row");
    r.vendorId = quint16(text("vendor_id").toUInt(nullptr, 16));
    r.productId = quint16(text("product_id").toUInt(nullptr, 16));
    r.deviceSerial = text("device_serial");
    r.portName = text("port_name");
    r.imagePath = text("image_path");
    r.imageSize = number("image_size");
    r.imageSha256 = text("image_sha256");
    r.chipModel = text("chip_model");
    r.bootImage = flag("boot_image");
    r.allErase = flag("all_erase");
    r.blockTotal = int(number("block_total"));
    r.imageInfoChecked = flag("image_info_checked");
    r.station = text("station");
    r.toolVersion = text("tool_version");
    r.position = text("port_position");
    r.frontEnd = text("front_end");
    r.releaseLabel = text("release_label");
    r.releaseListSha256 = text("release_list_sha256");
    return r;
}

// the line's own records, by front-end and outcome
class LineRecords
{
public:
    bool load(QString *error)
    {
        QFile file(QStringLiteral(LINE_RECORDS));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        // Content that is not a JSON array yields no values here, and the check for empty outcomes
        // below then reports it.
        for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
            const AttemptRecord r = recordFromJson(value.toObject());
            const Outcome outcome = r.result == kResultSuccess ? Passed
                                    : r.result == kResultFailure ? Failed
                                                                 : NotStarted;
            all[outcome] << r;
            byFrontEnd[r.frontEnd][outcome] << r;
        }
        for (const auto &records : all) {
            if (records.isEmpty()) {
                *error = QStringLiteral("%1 lacks a passed, a failed or a not started record").arg(file.fileName());
                return false;
            }
        }
        return true;
    }

    // one of a front-end's records of the outcome (any front-end's when it has none)
    const AttemptRecord &pick(const QString &frontEnd, Outcome outcome, int i) const
    {
        const auto found = byFrontEnd.constFind(frontEnd);
        const QVector<AttemptRecord> &records =
            found != byFrontEnd.cend() && !(*found)[outcome].isEmpty() ? (*found)[outcome] : all[outcome];
        // The index wraps round: with 3 records, i = 7 takes number 1. This relies on load having
        // returned true, as the fallback list must not be empty.
        return records.at(i % records.size());
    }

private:
    std::array<QVector<AttemptRecord>, 3> all;
    QHash<QString, std::array<QVector<AttemptRecord>, 3>> byFrontEnd;
};

QString hexDigest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// a serial number shaped as the recorded one: its letters, then the unit's number in at least
// as many digits
QString serialLike(const QString &recorded, qint64 unit)
{
    // Recorded AB0012 and unit 345 give AB0000345: four digits are widened to seven, while a
    // longer run keeps its own width. A text without trailing digits is kept whole in front of the
    // number.
    static const QRegularExpression kDigits(QStringLiteral("\\d+$"));
    const QRegularExpressionMatch digits = kDigits.match(recorded);
    const int width = std::max(7, digits.hasMatch() ? digits.capturedLength() : 0);
    const QString letters = digits.hasMatch() ? recorded.left(digits.capturedStart()) : recorded;
    return letters + QStringLiteral("%1").arg(unit, width, 10, QLatin1Char('0'));
}

struct Line
{
    LineRecords records;
    std::array<int, kHosts> passed{};
    std::array<int, kHosts> failed{};
};

// Builds attempt i from a recorded one and adds it to the host's totals in line, so a pass must
// call this once for each i, in rising order. A retry passes whatever its index says.
AttemptRecord recordAt(Line &line, int i, int records, qint64 unit, bool retry)
{
    const int host = i % kHosts;
    Outcome outcome = Passed;
    // The order decides where both patterns meet: i = 2350 is 50 modulo 100 and 7 modulo 33, and
    // becomes not started.
    if (!retry && i % 100 == 50)
        outcome = NotStarted;
    else if (!retry && i % 33 == 7)
        outcome = Failed;
    const AttemptRecord &recorded = line.records.pick(frontEndOf(host), outcome, i / kHosts);

    AttemptRecord r = recorded;
    r.startedUtc = kFirstStart.addMSecs(qint64(i) * kSpacingMs);
    r.durationMs = outcome == NotStarted ? recorded.durationMs : 4000 + (i * 7919) % 2500;
    if (i % 200003 == 17)
        r.durationMs = -3596000 + r.durationMs;  // the clock stepped back an hour meanwhile
    // The end follows from the duration even when that is negative: attempt 17 has -3596000 + 6123
    // = -3589877 ms and so ends almost an hour before it starts.
    r.endedUtc = r.startedUtc.addMSecs(r.durationMs);
    // Set again because pick may have returned another front-end's record.
    r.frontEnd = frontEndOf(host);
    r.station = host < 6 ? QStringLiteral("line-2-station-%1").arg(host + 1, 2, 10, QLatin1Char('0'))
                         : host == 6 ? QStringLiteral("line-2-repair-window") : QStringLiteral("line-2-flash-bench");

    // Splits the run into equal quarters: of 1000000 records, i = 249999 still gets 2.1.0 and i =
    // 250000 gets 2.2.0. As i stays below records, the number ends at 4.
    const int release = 1 + int(qint64(i) * kReleases / std::max(records, 1));
    const QString version = QStringLiteral("2.%1.0").arg(release);
    r.imagePath = QStringLiteral("/home/operator/firmware/LD-A1/%1/ld-a1-application-%1.bin").arg(version);
    r.imageSha256 = hexDigest(r.imagePath);
    r.imageSize = 262144;  // a line's image, where the emulated line sends a short one
    r.blockTotal = 256;
    if (host != 6) {
        r.releaseLabel = QStringLiteral("LD-A1 %1").arg(version);
        r.releaseListSha256 = hexDigest(QStringLiteral("release list ") + version);
    } else {
        r.releaseLabel.clear();
        r.releaseListSha256.clear();
    }

    // where the unit sits: the recorded position, serial and port in the row and log names
    const QString position = QStringLiteral("1-1.%1").arg(1 + unit % kPorts);
    const QString serial = serialLike(recorded.deviceSerial, unit);
    // What was empty in the recording stays empty. The guards are also needed because replacing an
    // empty text would insert the new one between all characters.
    if (!recorded.position.isEmpty()) {
        r.position = position;
        r.deviceRow.replace(recorded.position, position);
        r.logFile.replace(recorded.position, position);
    }
    if (!recorded.deviceSerial.isEmpty()) {
        r.deviceSerial = serial;
        r.deviceRow.replace(recorded.deviceSerial, serial);
    }
    if (!recorded.portName.isEmpty())
        r.portName = QStringLiteral("ttyACM%1").arg(unit % kPorts);
    static const QRegularExpression kLogTime(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d"));
    // Has to follow the setting of endedUtc, since the name carries the end time: attempt 7 starts
    // at 06:03:40.752, lasts 4433 ms and gets 26-01-01 06-03-45. An empty name does not match and
    // stays empty.
    r.logFile.replace(kLogTime, r.endedUtc.toString(QStringLiteral("yy-MM-dd HH-mm-ss")));

    if (outcome == Failed) {
        // Failures fall on every 33rd index, so i / 33 numbers them: i = 7 takes entry 0, step 4,
        // and i = 106 takes entry 3, step 8.
        const int step = kFailingSteps[(i / 33) % 10];
        if (step != recorded.failedStep) {
            r.failedStep = step;
            r.failedStepName = upgradeStepName(step);
            for (const FailureTexts &texts : kFailureTexts) {
                if (texts.step == step) {
                    r.statusMessage = QString::fromUtf8(texts.status);
                    r.stepLabel = QString::fromUtf8(texts.label);
                }
            }
        }
        ++line.failed[host];
    } else if (outcome == Passed) {
        ++line.passed[host];
    }
    r.successCount = line.passed[host];
    r.failCount = line.failed[host];
    return r;
}

// the records in order, each with its unit: a failed unit is flashed again at once
template<typename Each>
bool forEachRecord(Line &line, int records, Each each)
{
    qint64 unit = 0;
    bool retry = false;
    for (int i = 0; i < records; ++i) {
        // Units count from 1 and rise unless the attempt before failed: attempt 7 fails with unit
        // 8, attempt 8 repeats unit 8 on the next host and passes, attempt 9 takes unit 9.
        const AttemptRecord r = recordAt(line, i, records, retry ? unit : ++unit, retry);
        retry = r.result == kResultFailure;
        if (!each(r))
            return false;
    }
    return true;
}

// True when the file has exactly this many attempts and the current schema version; a difference
// in either, or a query that fails, makes ensureYearOfRecords build it anew.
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
    // Qt wants no handle or query of a connection alive when it is removed, hence the block above.
    QSqlDatabase::removeDatabase(QStringLiteral("year-check"));
    return holds;
}

} // namespace

bool ensureYearOfRecords(const QString &path, int records, YearOfRecords *year, QString *error)
{
    year->path = path;
    year->records = records;
    Line line;
    if (!line.records.load(error))
        return false;
    // This pass writes nothing: it fills in year even when the file on disk is kept. A count of 0
    // leaves logFile and lastStartUtc as the caller passed them.
    forEachRecord(line, records, [year](const AttemptRecord &r) {
        if (!r.logFile.isEmpty() && r.result == kResultFailure)
            year->logFile = r.logFile;
        year->lastStartUtc = r.startedUtc;
        return true;
    });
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
        // One transaction spans all inserts, which spares a sync to disk per row and leaves no
        // partial year: without the commit, the rows are rolled back when the connection closes.
        written = db.open() && db.transaction();
        QSqlQuery insert(db);
        written = written && insert.prepare(insertRecordStatement());
        Line again;
        // A new Line has its totals at 0; going on with the first one would add this pass to the
        // totals of the pass before. Copying the loaded records saves reading the JSON again.
        again.records = line.records;
        written = written && forEachRecord(again, records, [&insert](const AttemptRecord &r) {
            bindRecord(insert, r);
            return insert.exec();
        });
        if (!written)
            *error = insert.lastError().text();
        insert.finish();
        // central_sent = 0 marks a record as waiting for the central database; with 1, none of the
        // year is queued for sending.
        written = written && QSqlQuery(db).exec(QStringLiteral("UPDATE attempts SET central_sent = 1"));
        written = written && db.commit();
        if (!written && error->isEmpty())
            *error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("year-writer"));
    return written;
}

double bytesPerRecord(const QString &path, int records)
{
    // A missing file has size 0 and so gives 0 as well.
    return records > 0 ? double(QFileInfo(path).size()) / records : 0;
}
