#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QTextStream;

// A table for a terminal: columns padded to their widest cell (wide East Asian characters
// count twice), numbers aligned right. Cells are shown as shownText() shows them (a device's
// name is outside input: no control or reordering character reaches the terminal); a cell
// longer than kMaxCellWidth (or the table's own limit) is cut with an ellipsis.
class TextTable
{
public:
    static constexpr int kMaxCellWidth = 48;

    // maxCellWidth: where cells are cut (a table of figures may hold long values)
    explicit TextTable(const QStringList &header, int maxCellWidth = kMaxCellWidth);
    int columnCount() const { return header.size(); }
    void alignRight(int column);
    void addRow(const QStringList &cells);
    bool isEmpty() const { return rows.isEmpty(); }
    // the rows added, under the header
    void print(QTextStream &out) const;

    // A table too long to hold: measure() every row first, then printHeader() and
    // printRow() each row again.
    void measure(const QStringList &cells);
    void printHeader(QTextStream &out) const;
    void printRow(const QStringList &cells, QTextStream &out) const;

private:
    QStringList shownCells(const QStringList &cells) const;
    void printLine(const QStringList &shown, const QVector<int> &columnWidths, QTextStream &out) const;

    QStringList header;
    QVector<QStringList> rows;
    QVector<bool> rightAligned;
    QVector<int> widths;  // of the measured rows and the header
    int maxCellWidth;
};

// the width a terminal gives the text
int displayWidth(const QString &text);
// the text as shownText() shows it, cut to at most maxWidth columns
QString terminalCell(const QString &text, int maxWidth);
