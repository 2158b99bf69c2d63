#pragma once

#include "attempt_row.h"

#include <QByteArray>
#include <QString>

class OutputTarget;

// The records as a CSV file (RFC 4180) that a spreadsheet opens as it is: UTF-8 with a
// byte-order mark (without it, spreadsheets read the step labels' Chinese text in a legacy
// code page), a header row of the column names, CRLF line ends. Vendor and product IDs are
// written as 0x-hex text (as in --json), flags as true/false, an absent step as an empty field.
// Written a record at a time, in pieces of about kCsvChunkBytes.
class CsvWriter
{
public:
    static constexpr int kCsvChunkBytes = 64 * 1024;

    // writes the byte-order mark and the header row
    explicit CsvWriter(OutputTarget &target);
    void add(const AttemptRow &row);
    // writes what is left; throws ReaderError when the target refused any of it
    void finish();
    int count() const { return records; }

private:
    void writeLine(const QString &line);

    OutputTarget &target;
    QByteArray pending;
    int records = 0;
};

// One field: quoted when it holds a separator a spreadsheet may split on (a comma, a
// semicolon, a tab), a quote, CR or LF (quotes doubled). A text that a spreadsheet would take
// for a formula (it starts with =, +, -, @, tab or CR) gets a leading apostrophe first: device
// names and messages come from outside and must not run as formulas when the file is opened,
// whichever separator it is opened with.
QString csvField(const QString &value, bool text);
