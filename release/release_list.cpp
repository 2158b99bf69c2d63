/*
 * Reads and writes the text form of the release list. Parsing goes from bytes to text, lines,
 * fields and entries, and stops at the first fault; writing joins the same five fields in the same
 * order. The rules for a single entry are in one function, which the parser applies to each line
 * and which the writer leaves to its caller. Reader and writer share one time format, so a time
 * that was read is written back as the same text.
 */
#include "release_list.h"

#include <QCryptographicHash>
#include <QSet>

namespace {

constexpr int kFieldCount = 5;
constexpr QChar kSeparator = QLatin1Char('\t');

// Upper-case digits are refused because hashes are compared as plain text, both in the search for
// duplicates and in the lookup.
bool isSha256Hex(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// This format has no milliseconds: 04:22:06.500 would come out as 04:22:06Z. That is why an entry
// with a fraction of a second is refused.
QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// only the canonical form: a time that reads back to the same text
QDateTime parseUtc(const QString &text)
{
    // 2026-12-16T05:22:06+01:00 is a valid moment but is refused, as is a time without the final
    // Z, which Qt takes as local time.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid() || time.timeSpec() != Qt::UTC || utcText(time) != text)
        return QDateTime();
    return time;
}

// `name` is empty for the model, which may be empty
QString textProblem(const QString &name, const QString &text, bool mayBeEmpty)
{
    // Leaving here on empty text also keeps front() and back() below from being called on an empty
    // string.
    if (text.isEmpty())
        return mayBeEmpty ? QString() : QStringLiteral("the %1 is empty").arg(name);
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("the %1 holds a tab, a line break or another control character").arg(name);
    }
    if (text.front().isSpace() || text.back().isSpace())
        return QStringLiteral("the %1 starts or ends with a space").arg(name);
    return QString();
}

// The caller must have checked that there are five fields. A time that cannot be read becomes an
// invalid QDateTime.
ReleaseEntry entryFromFields(const QStringList &fields)
{
    return {fields.at(0), fields.at(1), fields.at(2), fields.at(3), parseUtc(fields.at(4))};
}

// Entries read before the fault are dropped: a list is taken whole or not at all.
ParsedReleaseList failed(const QString &error)
{
    return {false, {}, error};
}

} // namespace

bool ReleaseEntry::operator==(const ReleaseEntry &other) const
{
    return sha256 == other.sha256 && model == other.model && label == other.label
        && releasedBy == other.releasedBy && releasedAt == other.releasedAt;
}

// Returns the first problem found. A string never has fewer UTF-16 units than characters, so only
// a label over the limit in units needs the exact count: 200 emoji of two units each make 400
// units but 200 characters, and pass.
QString releaseEntryProblem(const ReleaseEntry &entry)
{
    if (!isSha256Hex(entry.sha256))
        return QStringLiteral("'%1' is not a SHA-256 (64 lower-case hexadecimal digits)").arg(entry.sha256);
    for (const QString &problem : {textProblem(QStringLiteral("model"), entry.model, true),
                                   textProblem(QStringLiteral("label"), entry.label, false),
                                   textProblem(QStringLiteral("name of who released it"), entry.releasedBy, false)}) {
        if (!problem.isEmpty())
            return problem;
    }
    // counted in characters, not in UTF-16 units: the cheap count first
    if (entry.label.size() > kMaxReleaseLabelLength && entry.label.toUcs4().size() > kMaxReleaseLabelLength)
        return QStringLiteral("the label is longer than %1 characters").arg(kMaxReleaseLabelLength);
    if (!entry.releasedAt.isValid() || entry.releasedAt.time().msec() != 0)
        return QStringLiteral("the release time is not a UTC time to the second (e.g. 2026-12-16T04:22:06Z)");
    return QString();
}

ParsedReleaseList parseReleaseList(const QByteArray &bytes)
{
    if (bytes.size() > kMaxReleaseListBytes)
        return failed(QStringLiteral("is larger than %1 bytes").arg(kMaxReleaseListBytes));
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 puts a replacement character where bytes are invalid, so such input does not encode
    // back to the same bytes.
    if (text.toUtf8() != bytes)
        return failed(QStringLiteral("is not UTF-8 text"));
    if (!text.endsWith(QLatin1Char('\n')))
        return failed(QStringLiteral("does not end with a line break (cut short?)"));

    // The last line feed is taken off first, or split would add an empty line at the end. A header
    // alone is therefore a valid list without entries, while a blank line after it is refused for
    // having one field.
    const QStringList lines = text.left(text.size() - 1).split(QLatin1Char('\n'));
    if (lines.first() != QString::fromLatin1(kReleaseListHeader))
        return failed(QStringLiteral("line 1: expected '%1'").arg(QString::fromLatin1(kReleaseListHeader)));

    ParsedReleaseList list;
    QSet<QString> seen;
    for (int i = 1; i < lines.size(); ++i) {
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // Empty parts are kept, so a line with an empty model still has five fields.
        const QStringList fields = lines.at(i).split(kSeparator);
        if (fields.size() != kFieldCount)
            return failed(where + QStringLiteral("expected %1 fields separated by tabs, got %2")
                                      .arg(kFieldCount).arg(fields.size()));
        const ReleaseEntry entry = entryFromFields(fields);
        // Checked ahead of the other rules because the entry no longer holds the text of a bad
        // time, and the message should quote it.
        if (!entry.releasedAt.isValid())
            return failed(where + QStringLiteral("'%1' is not a UTC time to the second (e.g. 2026-12-16T04:22:06Z)")
                                      .arg(fields.at(4)));
        const QString problem = releaseEntryProblem(entry);
        if (!problem.isEmpty())
            return failed(where + problem);
        if (seen.contains(entry.sha256))
            return failed(where + QStringLiteral("image %1 is listed twice").arg(entry.sha256));
        seen.insert(entry.sha256);
        list.entries << entry;
    }
    list.ok = true;
    return list;
}

QByteArray serializeReleaseList(const QVector<ReleaseEntry> &entries)
{
    QByteArray bytes = kReleaseListHeader + '\n';
    for (const ReleaseEntry &entry : entries) {
        const QStringList fields{entry.sha256, entry.model, entry.label, entry.releasedBy, utcText(entry.releasedAt)};
        bytes += fields.join(kSeparator).toUtf8() + '\n';
    }
    return bytes;
}

// The result points into `entries` and is valid only while that vector lives unchanged.
const ReleaseEntry *findReleaseEntry(const QVector<ReleaseEntry> &entries, const QString &sha256)
{
    for (const ReleaseEntry &entry : entries) {
        if (entry.sha256 == sha256)
            return &entry;
    }
    return nullptr;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
