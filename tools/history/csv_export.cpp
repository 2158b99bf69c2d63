#include "csv_export.h"

#include "output_target.h"

#include <QStringList>

#include <algorithm>

QString csvField(const QString &value, bool text)
{
    QString field = value;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (text && !field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    static const QString quoted = QStringLiteral(",;\t\"\r\n");
    if (std::any_of(field.cbegin(), field.cend(), [](QChar c) { return quoted.contains(c); })) {
        field.replace(QLatin1String("\""), QLatin1String("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

namespace {

QString csvValue(const RowColumn &column, const AttemptRow &row)
{
    const QVariant value = column.value(row);
    switch (column.kind) {
    case RowColumn::Text:
        return csvField(value.toString(), true);
    case RowColumn::Flag:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case RowColumn::Integer:
    case RowColumn::OptionalInteger:
        return value.isNull() ? QString() : value.toString();
    case RowColumn::UsbId:
    case RowColumn::Time:
        return value.toString();
    }
    return QString();
}

} // namespace

CsvWriter::CsvWriter(OutputTarget &target)
    : target(target)
{
    pending = QByteArrayLiteral("\xEF\xBB\xBF");
    QStringList header;
    for (const RowColumn &column : rowColumns())
        header << QString::fromLatin1(column.name);
    writeLine(header.join(QLatin1Char(',')));
}

void CsvWriter::add(const AttemptRow &row)
{
    QStringList fields;
    for (const RowColumn &column : rowColumns())
        fields << csvValue(column, row);
    writeLine(fields.join(QLatin1Char(',')));
    ++records;
}

void CsvWriter::writeLine(const QString &line)
{
    pending += line.toUtf8();
    pending += "\r\n";
    if (pending.size() >= kCsvChunkBytes) {
        target.write(pending);
        pending.clear();
    }
}

void CsvWriter::finish()
{
    if (!pending.isEmpty())
        target.write(pending);
    pending.clear();
}
