#pragma once

#include <QString>

// a count with its noun: "1 attempt", "3 attempts", "0 records"
inline QString countOf(qint64 count, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}
