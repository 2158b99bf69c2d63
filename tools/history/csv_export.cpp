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
    const auto needsQuotes = [](QChar c) {
        const ushort code = c.unicode();
        return code == ',' || code == ';' || code == '\t' || code == '"' || code == '\r' || code == '\n';
    };
    if (std::any_of(field.cbegin(), field.cend(), needsQuotes)) {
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
    const QVector<RowColumn> &columns = rowColumns();
    QString line;
    line.reserve(512);
    for (int i = 0; i < columns.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += csvValue(columns.at(i), row);
    }
    writeLine(line);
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
