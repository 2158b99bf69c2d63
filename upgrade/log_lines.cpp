/*
 * Formats bytes as one log line; empty input still yields prefix and line feed.
 */
#include "log_lines.h"

QString hexLine(const char *prefix, const QByteArray &bytes)
{
    return QLatin1String(prefix) + QLatin1String(bytes.toHex(' ')) + QLatin1Char('\n');
}
