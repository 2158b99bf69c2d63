#pragma once

#include "attempt_row.h"
#include "row_query.h"

#include <QByteArray>
#include <QString>

class OutputTarget;

// The records as a CSV file (RFC 4180) that a spreadsheet opens as it is: UTF-8 with a
// byte-order mark (without it, spreadsheets read the step labels' Chinese text in a legacy
// code page), a header row of the column names, CRLF line ends. Vendor and product IDs are
// written as 0x-hex text (as in --json), flags as true/false, an absent step as an empty field.
// Takes the records' values as the store holds them (forEachStoredRow()) and writes each
// straight into one buffer as UTF-8, handed to the target in pieces of about kCsvChunkBytes:
// a million records cost no allocation of their own. Every value is written as the reader's
// rows show it (--json): a stored time in another form than the stores' own as that UTC
// time, an absent or negative step as an empty field, a flag as true for any number but 0.
class CsvWriter : public StoredRowSink
{
public:
    static constexpr int kCsvChunkBytes = 64 * 1024;

    // writes the byte-order mark and the header row
    explicit CsvWriter(OutputTarget &target);
    void text(int column, const char *utf8, int size) override;
    void integer(int column, qint64 value) override;
    void other(int column, const QVariant &value) override;
    void endRow() override;
    // writes what is left; throws ReaderError when the target refused any of it
    void finish();
    int count() const { return records; }

private:
    void separate(int column);
    void endLine();

    const QVector<RowColumn> &columns;

    OutputTarget &target;
    QByteArray pending;
    int records = 0;
};

// One field: quoted when it holds a separator a spreadsheet may split on (a comma, a
// semicolon, a tab), a quote, CR or LF (quotes doubled). A text that a spreadsheet would take
// for a formula (it starts with =, +, -, @, tab or CR) gets a leading apostrophe first: device
// names and messages come from outside and must not run as formulas when the file is opened,
// whichever separator it is opened with. appendCsvField() adds it to line as UTF-8.
void appendCsvField(QByteArray &line, const QString &value, bool text);
QString csvField(const QString &value, bool text);
