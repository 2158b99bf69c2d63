#pragma once

#include <QByteArray>
#include <QString>

// The lines of an attempt's log: one per byte string sent, one per examination of the
// received bytes.

inline constexpr char kOutPrefix[] = "OUT:  ";
inline constexpr char kInPrefix[] = "IN:  ";

// prefix, then every byte as two lower-case hex digits separated by single spaces, then a
// line feed: hexLine(kOutPrefix, "\xf0VER") is "OUT:  f0 56 45 52\n"
QString hexLine(const char *prefix, const QByteArray &bytes);
