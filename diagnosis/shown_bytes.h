#pragma once

#include <QByteArray>
#include <QString>

// bytes as an explanation shows them: "[78]", "[d2 43 48 50]"; past 16 bytes the first 16 and
// the count: "[00 01 … 8191 bytes]"
inline QString shownBytes(const QByteArray &bytes)
{
    constexpr int kShown = 16;
    const QString text = QString::fromLatin1(bytes.left(kShown).toHex(' '));
    return QLatin1Char('[') + text
        + (bytes.size() > kShown ? QStringLiteral(" … %1 bytes]").arg(bytes.size()) : QStringLiteral("]"));
}
