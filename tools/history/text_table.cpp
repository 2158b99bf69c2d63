/*
 * Lays out rows in padded columns for a terminal, measuring by display columns rather than by
 * characters. Both ways of use share the same steps: cells are cleaned and cut first, then
 * measured, then joined into a line. Rows that are held get their widths when the table is
 * printed, while streamed rows must all be measured before the header goes out, since a line
 * already written cannot be widened.
 */
#include "text_table.h"

#include "text/shown_text.h"

#include <QTextStream>

namespace {

bool isWide(uint c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x20000 && c <= 0x3FFFD);
}

int charWidth(uint c)
{
    return isWide(c) ? 2 : 1;
}

} // namespace

int displayWidth(const QString &text)
{
    int width = 0;
    for (uint c : text.toUcs4())
        width += charWidth(c);
    return width;
}

QString terminalCell(const QString &text, int maxWidth)
{
    QVector<uint> chars = shownText(text).toUcs4();
    int total = 0;
    for (uint c : chars)
        total += charWidth(c);
    if (total > maxWidth) {
        // keep what fits beside the ellipsis
        int width = 0;
        int kept = 0;
        // One column is kept for the ellipsis: with maxWidth 5, five wide characters (10 columns)
        // are cut to two (4 columns) plus the ellipsis. The loop needs no end check, because the
        // total is over maxWidth and so it stops before the characters run out.
        while (width + charWidth(chars[kept]) <= maxWidth - 1)
            width += charWidth(chars[kept++]);
        chars.resize(kept);
        chars << 0x2026;
    }
    return QString::fromUcs4(chars.constData(), chars.size());
}

TextTable::TextTable(const QStringList &header, int maxCellWidth)
    : header(header), rightAligned(header.size(), false), widths(header.size()), maxCellWidth(maxCellWidth)
{
    for (int i = 0; i < header.size(); ++i)
        widths[i] = displayWidth(header[i]);
}

void TextTable::alignRight(int column)
{
    rightAligned[column] = true;
}

QStringList TextTable::shownCells(const QStringList &cells) const
{
    QStringList shown;
    // value() gives an empty cell for a missing one, and surplus cells are dropped, so a row has
    // as many cells as the header, which the width loops rely on.
    for (int i = 0; i < header.size(); ++i)
        shown << terminalCell(cells.value(i), maxCellWidth);
    return shown;
}

void TextTable::addRow(const QStringList &cells)
{
    rows << shownCells(cells);
}

void TextTable::measure(const QStringList &cells)
{
    const QStringList shown = shownCells(cells);
    for (int i = 0; i < shown.size(); ++i)
        widths[i] = qMax(widths[i], displayWidth(shown[i]));
}

void TextTable::printLine(const QStringList &shown, const QVector<int> &columnWidths, QTextStream &out) const
{
    QString line;
    for (int i = 0; i < shown.size(); ++i) {
        // A row wider than measured gives a negative count here, which makes an empty padding.
        const QString padding(columnWidths[i] - displayWidth(shown[i]), QLatin1Char(' '));
        const bool last = i + 1 == shown.size();
        line += rightAligned[i] ? padding + shown[i] : shown[i] + (last ? QString() : padding);
        if (!last)
            line += QStringLiteral("  ");
    }
    out << line << '\n';
}

void TextTable::printHeader(QTextStream &out) const
{
    printLine(header, widths, out);
}

void TextTable::printRow(const QStringList &cells, QTextStream &out) const
{
    printLine(shownCells(cells), widths, out);
}

void TextTable::print(QTextStream &out) const
{
    QVector<int> columnWidths = widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            columnWidths[i] = qMax(columnWidths[i], displayWidth(row[i]));
    }
    printLine(header, columnWidths, out);
    for (const QStringList &row : rows)
        printLine(row, columnWidths, out);
}
