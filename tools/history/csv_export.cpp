#include "csv_export.h"

#include "output_target.h"

#include <QDate>
#include <QTime>

namespace {

bool startsFormula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// value as UTF-8 at the end of line: ASCII a byte per character, the rest by Qt's codec
void appendUtf8(QByteArray &line, const QString &value)
{
    const int start = line.size();
    const int size = value.size();
    line.resize(start + size);
    const ushort *from = value.utf16();
    char *to = line.data() + start;
    for (int i = 0; i < size; ++i) {
        if (from[i] >= 0x80) {
            line.resize(start);
            line += value.toUtf8();
            return;
        }
        to[i] = char(from[i]);
    }
}

void appendNumber(QByteArray &line, qint64 value)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *at = end;
    // in unsigned arithmetic, so that the lowest number has its digits too
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--at = '-';
    line.append(at, int(end - at));
}

// what a byte of a field's UTF-8 asks for
enum ByteNeeds : unsigned char { kPlain = 0, kQuotes = 1, kNotAscii = 2 };

struct ByteTable
{
    unsigned char needs[256] = {};
    constexpr ByteTable()
    {
        for (const char c : {',', ';', '\t', '"', '\r', '\n'})
            needs[static_cast<unsigned char>(c)] = kQuotes;
        for (int c = 0x80; c < 0x100; ++c)
            needs[c] = kNotAscii;
    }
};
constexpr ByteTable kByteTable;

// the needs of every byte of a text, together
unsigned char needsOf(const char *bytes, int size)
{
    unsigned char needs = kPlain;
    for (int i = 0; i < size; ++i)
        needs |= kByteTable.needs[static_cast<unsigned char>(bytes[i])];
    return needs;
}

// The field whose UTF-8 ends line from start, with its apostrophe and quotes. Every byte that
// asks for them is ASCII, and no byte of a longer UTF-8 sequence is: the bytes are looked at
// as they are.
void escapeFieldFrom(QByteArray &line, int start, bool text)
{
    const char *field = line.constData() + start;
    const int size = line.size() - start;
    const bool formula = text && size > 0 && startsFormula(field[0]);
    const bool quoted = needsOf(field, size) & kQuotes;
    if (!formula && !quoted)
        return;

    const QByteArray plain = line.mid(start);
    line.truncate(start);
    if (quoted)
        line += '"';
    if (formula)
        line += '\'';
    if (quoted) {
        for (const char c : plain) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    } else {
        line += plain;
    }
}

// as usbIdText(), without its formatting for the IDs a USB device can have
void appendUsbId(QByteArray &line, int id)
{
    if (id < 0 || id > 0xffff) {
        appendUtf8(line, usbIdText(id));
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    const char text[] = {'0', 'x', kDigits[id >> 12], kDigits[(id >> 8) & 0xf], kDigits[(id >> 4) & 0xf],
                         kDigits[id & 0xf]};
    line.append(text, int(sizeof text));
}

int digitsAt(const char *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// true for a valid time in the stores' own form, 2026-12-16T04:22:06.123Z, which is written
// as it is
bool isStoredTime(const char *t, int size)
{
    return size == 24 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' && t[19] == '.'
        && t[23] == 'Z' && QDate::isValid(digitsAt(t, 4), digitsAt(t + 5, 2), digitsAt(t + 8, 2))
        && QTime::isValid(digitsAt(t + 11, 2), digitsAt(t + 14, 2), digitsAt(t + 17, 2), digitsAt(t + 20, 3));
}

} // namespace

void appendCsvField(QByteArray &line, const QString &value, bool text)
{
    const int start = line.size();
    appendUtf8(line, value);
    escapeFieldFrom(line, start, text);
}

QString csvField(const QString &value, bool text)
{
    QByteArray field;
    appendCsvField(field, value, text);
    return QString::fromUtf8(field);
}

CsvWriter::CsvWriter(OutputTarget &target)
    : columns(rowColumns())
    , target(target)
{
    // reserved: emptied after each piece, the buffer keeps its room
    pending.reserve(2 * kCsvChunkBytes);
    pending += "\xEF\xBB\xBF";
    for (int i = 0; i < columns.size(); ++i) {
        separate(i);
        pending += columns.at(i).name;
    }
    endLine();
}

void CsvWriter::separate(int column)
{
    if (column > 0)
        pending += ',';
}

void CsvWriter::text(int column, const char *utf8, int size)
{
    const RowColumn::Kind kind = columns.at(column).kind;
    const unsigned char needs = kind == RowColumn::Text ? needsOf(utf8, size) : kNotAscii;
    if (needs == kPlain && !(size > 0 && startsFormula(utf8[0]))) {
        separate(column);
        pending.append(utf8, size);
    } else if (!(needs & kNotAscii)) {
        separate(column);
        const int start = pending.size();
        pending.append(utf8, size);
        escapeFieldFrom(pending, start, true);
    } else if (kind == RowColumn::Time && isStoredTime(utf8, size)) {
        separate(column);
        pending.append(utf8, size);
    } else {
        // through Qt's codec, which stands in for bytes that are no UTF-8 as Qt SQL does
        other(column, QString::fromUtf8(utf8, size));
    }
}

void CsvWriter::integer(int column, qint64 value)
{
    switch (columns.at(column).kind) {
    case RowColumn::Integer:
        separate(column);
        appendNumber(pending, value);
        return;
    case RowColumn::Flag:
    case RowColumn::UsbId:
    case RowColumn::OptionalInteger:
        // the rows keep these as int
        other(column, int(value));
        return;
    case RowColumn::Text:
    case RowColumn::Time:
        other(column, value);
        return;
    }
}

void CsvWriter::other(int column, const QVariant &value)
{
    separate(column);
    switch (columns.at(column).kind) {
    case RowColumn::Text:
        appendCsvField(pending, value.toString(), true);
        return;
    case RowColumn::Integer:
        appendNumber(pending, value.toLongLong());
        return;
    case RowColumn::OptionalInteger:
        if (!value.isNull() && value.toInt() >= 0)
            appendNumber(pending, value.toInt());
        return;
    case RowColumn::Flag:
        pending += value.toInt() != 0 ? "true" : "false";
        return;
    case RowColumn::UsbId:
        appendUsbId(pending, value.toInt());
        return;
    case RowColumn::Time:
        appendUtf8(pending, isoUtc(timeFromIsoUtc(value.toString())));
        return;
    }
}

void CsvWriter::endRow()
{
    endLine();
    ++records;
}

void CsvWriter::endLine()
{
    pending += "\r\n";
    if (pending.size() >= kCsvChunkBytes) {
        target.write(pending);
        pending.resize(0);
    }
}

void CsvWriter::finish()
{
    if (!pending.isEmpty())
        target.write(pending);
    pending.resize(0);
}
