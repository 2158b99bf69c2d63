#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QTextStream;

// A table for a terminal: columns padded to their widest cell (wide East Asian characters
// count twice), numbers aligned right. Control characters in a cell (a device's name is
// outside input) are shown as U+FFFD instead of reaching the terminal; a cell longer than
// kMaxCellWidth is cut with an ellipsis.
class TextTable
{
public:
    static constexpr int kMaxCellWidth = 48;

    explicit TextTable(const QStringList &header);
    void alignRight(int column);
    void addRow(const QStringList &cells);
    bool isEmpty() const { return rows.isEmpty(); }
    void print(QTextStream &out) const;

private:
    QStringList header;
    QVector<QStringList> rows;
    QVector<bool> rightAligned;
};

// the width a terminal gives the text
int displayWidth(const QString &text);
// the text with control characters replaced and cut to at most maxWidth columns
QString terminalCell(const QString &text, int maxWidth);
