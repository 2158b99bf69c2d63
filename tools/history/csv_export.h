#pragma once

#include "attempt_row.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The records as a CSV file (RFC 4180) that a spreadsheet opens as it is: UTF-8 with a
// byte-order mark (without it, spreadsheets read the step labels' Chinese text in a legacy
// code page), a header row of the column names, CRLF line ends. Vendor and product IDs are
// written as 0x-hex text, flags as true/false, an absent step as an empty field.
QByteArray csvDocument(const QVector<AttemptRow> &rows);

// One field: quoted when it holds a comma, a quote, CR or LF (quotes doubled). A text that
// a spreadsheet would take for a formula (it starts with =, +, -, @, tab or CR) gets a
// leading apostrophe first: device names and messages come from outside and must not run
// as formulas when the file is opened.
QString csvField(const QString &value, bool text);
