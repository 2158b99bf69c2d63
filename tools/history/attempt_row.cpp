/*
 * Turns an upgrade attempt's row into named values and JSON, and its times into text and back.
 * rowColumns is the one table of columns: an entry pairs a name and a kind with a function that
 * reads the value from a row, and rowJson walks the table to build the object. Times leave as UTC
 * text through isoUtc, and timeFromIsoUtc reads that text back; both work digit by digit on the
 * fixed 24-character form and leave to Qt what does not fit it.
 */
#include "attempt_row.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

// the digits of value, right-aligned in text[at, at + count)
void putDigits(QChar *text, int at, int count, int value)
{
    // from the last digit back, so short values get leading zeros: 7 in three places gives 007;
    // digits beyond count are dropped, so callers pass only values that fit
    for (int i = at + count - 1; i >= at; --i, value /= 10)
        text[i] = QLatin1Char(char('0' + value % 10));
}

// the number in text[at, at + count); -1 unless it is all digits
int digitsAt(const QString &text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        // compared with ASCII 0 to 9 because QChar::isDigit also accepts digits of other scripts;
        // the caller has checked the length, so at() stays inside the text
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// written and read by hand: a year of records goes through here twice per record, where
// QDateTime's own formatting and parsing cost seconds
QString isoUtc(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    // the form ends in a fixed Z, so a local time has to be converted before its parts are taken
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    // only years of up to four digits fit the template; Qt writes the others
    if (date.year() < 0 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    QString text(QStringLiteral("0000-00-00T00:00:00.000Z"));
    // data() detaches from the literal, so the digits go into this text's own copy
    QChar *c = text.data();
    putDigits(c, 0, 4, date.year());
    putDigits(c, 5, 2, date.month());
    putDigits(c, 8, 2, date.day());
    putDigits(c, 11, 2, clock.hour());
    putDigits(c, 14, 2, clock.minute());
    putDigits(c, 17, 2, clock.second());
    putDigits(c, 20, 3, clock.msec());
    return text;
}

QDateTime timeFromIsoUtc(const QString &text)
{
    // the stores' own form: 2026-12-16T04:22:06.123Z
    if (text.size() == 24 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && text.at(19) == QLatin1Char('.') && text.at(23) == QLatin1Char('Z')) {
        const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
        const QTime clock(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
        // month 13 or hour 24 is invalid here and goes on to Qt's parser
        if (date.isValid() && clock.isValid())
            return QDateTime(date, clock, Qt::UTC);
    }
    // other ISO forms: 2026-12-16T06:22:06+02:00 becomes 04:22:06 UTC, and a text without a zone
    // is taken as local time
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

const QVector<RowColumn> &rowColumns()
{
    using R = const AttemptRow &;
    // built at the first call and shared from then on; a failedStep below 0 gives an empty
    // QVariant, which rowJson turns into null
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
        {"port_position", RowColumn::Text, [](R r) { return QVariant(r.position); }, true},
        {"front_end", RowColumn::Text, [](R r) { return QVariant(r.frontEnd); }, true},
        {"release_label", RowColumn::Text, [](R r) { return QVariant(r.releaseLabel); }, true},
        {"release_list_sha256", RowColumn::Text, [](R r) { return QVariant(r.releaseListSha256); }, true},
        {"sent_sha256", RowColumn::Text, [](R r) { return QVariant(r.sentSha256); }, true},
        {"image_sha256_of", RowColumn::Text, [](R r) { return QVariant(r.imageSha256Of); }, true},
    };
    return columns;
}

QString usbIdText(int id)
{
    // at least four lower-case hex digits: 1234 is 4d2 in hex and gives 0x04d2; a longer number is
    // not cut
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

QJsonObject rowJson(const AttemptRow &row)
{
    QJsonObject object;
    // two columns of the same name would leave one entry; QJsonObject orders by key, so the
    // table's order does not show
    for (const RowColumn &column : rowColumns())
        object.insert(QString::fromLatin1(column.name), QJsonValue::fromVariant(column.value(row)));
    return object;
}
