/*
 * Turns the user's filter options into an SQL condition and checks the values given for them.
 * RowFilter::condition adds one term for each field that is set and leaves the others out, so an
 * empty filter restricts nothing. Values travel as bound parameters and never as part of the SQL
 * text, while the database supplies the spellings that depend on it. parseFilterTime reads a time
 * as UTC, and an invalid QDateTime is its only sign of failure.
 */
#include "row_filter.h"

#include "history_source.h"

#include <QRegularExpression>

SqlCondition RowFilter::condition(const HistoryDatabase &db) const
{
    SqlCondition where;
    // Both bounds are inclusive: an attempt started exactly at `since` or `until` belongs to the
    // period.
    if (since.isValid())
        where.add(QStringLiteral("started_at >= %1").arg(db.timeParameter()), {isoUtc(since)});
    if (until.isValid())
        where.add(QStringLiteral("started_at <= %1").arg(db.timeParameter()), {isoUtc(until)});
    if (!result.isEmpty())
        where.add(QStringLiteral("result = ?"), {result});
    if (!serial.isEmpty())
        where.add(QStringLiteral("device_serial = ?"), {serial});
    if (!station.isEmpty())
        where.add(QStringLiteral("station = ?"), {station});
    if (!position.isEmpty())
        where.add(QStringLiteral("%1 = ?").arg(db.column(QStringLiteral("port_position"))), {position});
    if (!frontEnd.isEmpty())
        where.add(QStringLiteral("%1 = ?").arg(db.column(QStringLiteral("front_end"))), {frontEnd});
    if (!release.isEmpty())
        where.add(QStringLiteral("%1 = ?").arg(db.column(QStringLiteral("release_label"))), {release});
    if (!image.isEmpty()) {
        // by the file's hash; also by the hash of the bytes sent, which older records hold in
        // image_sha256 and newer ones in sent_sha256
        QString term = QStringLiteral("image_path = ? OR lower(image_sha256) = lower(CAST(? AS text))"
                                      " OR lower(%1) = lower(CAST(? AS text))")
                           .arg(db.column(QStringLiteral("sent_sha256")));
        // One value for each "?" in the term, in the same order; a change to the term must change
        // this list too.
        QVariantList values{image, image, image};
        // a file name has no '/' in it
        if (!image.contains(QLatin1Char('/'))) {
            // This comparison takes two parameters, hence the image twice more.
            term += QStringLiteral(" OR ") + db.fileNameEquals(QStringLiteral("image_path"));
            values << image << image;
        }
        where.add(term, values);
    }
    return where;
}

// Without a zone the text is read as UTC. `endOfDay` matters only when no clock time is given:
// "2026-03-10" then means 23:59:59.999, so that an upper bound covers the whole day.
QDateTime parseFilterTime(const QString &text, bool endOfDay)
{
    static const QRegularExpression shape(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{3})?)?))?(Z|[+-]\\d{2}:\\d{2})?$"));
    const QRegularExpressionMatch m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return QDateTime();
    // The pattern checks only digits; a date such as 2026-02-30 is rejected here.
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    if (!date.isValid())
        return QDateTime();

    QTime time(0, 0);
    const QString clock = m.captured(2);
    if (!clock.isEmpty()) {
        const QStringList formats{"HH:mm", "HH:mm:ss", "HH:mm:ss.zzz"};
        // Made invalid first, so that a clock no format accepts, such as 25:00, does not pass as
        // midnight. The lengths 5, 8 and 12 each pick one format.
        time = QTime();
        for (const QString &format : formats) {
            if (format.size() == clock.size())
                time = QTime::fromString(clock, format);
        }
        if (!time.isValid())
            return QDateTime();
    } else if (endOfDay) {
        time = QTime(23, 59, 59, 999);
    }

    int offsetSeconds = 0;
    const QString zone = m.captured(3);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 14 || minutes > 59)
            return QDateTime();
        // The sign applies to hours and minutes together: "-03:30" is -12600 seconds, so
        // 08:00-03:30 becomes 11:30 UTC.
        offsetSeconds = (zone.startsWith(QLatin1Char('-')) ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

// Compares exactly, including upper and lower case.
bool isKnownResult(const QString &result)
{
    return result == kResultSuccess || result == kResultFailure || result == kResultNotStarted
           || result == kResultRefused;
}

bool isKnownFrontEnd(const QString &frontEnd)
{
    return frontEnd == kFrontEndWindow || frontEnd == kFrontEndStation || frontEnd == kFrontEndFlash;
}
