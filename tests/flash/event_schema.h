#pragma once

#include <QString>

// JSON lines checked against docs/flash-events.schema.json by a stock validator (Debian's
// python3-jsonschema), as a reader of the stream would check them: empty when every line is
// valid, else what the validator says, one line per fault.
QString eventSchemaProblems(const QString &jsonLines);
