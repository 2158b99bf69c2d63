#include "csv_export.h"

#include <QStringList>

QString csvField(const QString &value, bool text)
{
    QString field = value;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (text && !field.isEmpty() && formulaStarts.contains(field.front()))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\r'))
        || field.contains(QLatin1Char('\n'))) {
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
        return usbIdText(value.toInt());
    case RowColumn::Time:
        return value.toString();
    }
    return QString();
}

} // namespace

QByteArray csvDocument(const QVector<AttemptRow> &rows)
{
    QStringList lines;
    QStringList header;
    for (const RowColumn &column : rowColumns())
        header << QString::fromLatin1(column.name);
    lines << header.join(QLatin1Char(','));
    for (const AttemptRow &row : rows) {
        QStringList fields;
        for (const RowColumn &column : rowColumns())
            fields << csvValue(column, row);
        lines << fields.join(QLatin1Char(','));
    }
    return QByteArray("\xEF\xBB\xBF") + (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}
