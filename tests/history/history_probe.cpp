/*
 * Reads a history file back for the tests through a separate SQLite connection, builds a filled-in
 * sample record and collects Qt warnings. Single values and ids go through column(), while whole
 * records are mapped by recordFromRow(). The caught messages and the previous handler are
 * file-wide, because Qt takes a plain function as message handler; the lifetimes of two catchers
 * must therefore not overlap.
 */
#include "history_probe.h"

#include "history/record_columns.h"

#include <QSqlQuery>
#include <QTimeZone>

namespace {

QStringList caught;
QtMessageHandler previousHandler = nullptr;

// Warnings are kept and not passed on; messages of other types go to the handler that was
// installed before.
void catchWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        caught << message;
    else if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// The object's address makes the connection name, so probes that live at the same time never share
// a connection.
HistoryProbe::HistoryProbe(const QString &path)
    : name(QStringLiteral("probe-%1").arg(quintptr(this)))
{
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.open();
}

HistoryProbe::~HistoryProbe()
{
    db.close();
    // Qt counts a connection as in use while a QSqlDatabase handle to it exists, so the member is
    // emptied before the name is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QVariantList HistoryProbe::column(const QString &sql)
{
    QVariantList values;
    QSqlQuery query(db);
    // A failed query gives one invalid value, which tells it from a query that found no rows and
    // gives an empty list. value() returns an invalid QVariant in both cases.
    if (!query.exec(sql))
        return {QVariant()};
    while (query.next())
        values << query.value(0);
    return values;
}

QVariant HistoryProbe::value(const QString &sql)
{
    const QVariantList values = column(sql);
    return values.isEmpty() ? QVariant() : values.first();
}

QList<AttemptRecord> HistoryProbe::records()
{
    QList<AttemptRecord> list;
    QSqlQuery query(db);
    query.exec(QStringLiteral("SELECT * FROM attempts ORDER BY id"));
    while (query.next())
        list << recordFromRow(query);
    return list;
}

QList<qint64> HistoryProbe::ids()
{
    QList<qint64> list;
    for (const QVariant &id : column(QStringLiteral("SELECT id FROM attempts ORDER BY id")))
        list << id.toLongLong();
    return list;
}

// The tag goes into the status message and the serial number: "a1" gives "a1" and "SN-a1".
AttemptRecord sampleRecord(const QString &tag)
{
    AttemptRecord r;
    r.startedUtc = QDateTime(QDate(2026, 12, 16), QTime(4, 22, 6, 123), Qt::UTC);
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
    // 262144 bytes are 256 blocks of 1024, which agrees with blockTotal below.
    r.imageSize = 262144;
    r.imageSha256 = QString(64, QLatin1Char('a'));
    r.chipModel = QStringLiteral("LD-A1");
    r.bootImage = true;
    r.allErase = true;
    r.blockTotal = 256;
    r.imageInfoChecked = true;
    r.successCount = 7;
    r.failCount = 2;
    r.station = QStringLiteral("station-3");
    r.toolVersion = QStringLiteral("1.2.11");
    return r;
}

WarningCatcher::WarningCatcher()
{
    // Emptied before the handler goes in, so that messages() holds nothing from an earlier
    // catcher.
    caught.clear();
    previousHandler = qInstallMessageHandler(catchWarning);
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(previousHandler);
}

QStringList WarningCatcher::messages() const
{
    return caught;
}
