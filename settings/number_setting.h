#pragma once

#include <QString>
#include <optional>

// A numeric settings key as every front-end reads it: a whole number within its range, or
// refused with one line that names the key, what it holds and its range. Never a silent
// fall-back to a default: a value the operator set for a reason is not replaced by another.
struct NumberRange {
    qint64 low = 0;
    qint64 high = 0;
    QString what;          // "a number of seconds", "a vendor ID"
    int base = 10;         // 16: hexadecimal, with or without 0x, and the range shown so
};

struct NumberSetting {
    std::optional<qint64> value; // none when refused
    QString problem;             // the one line; empty when the value is taken
};

// `text` is the key's text as the file holds it, trimmed here; the caller decides what a
// missing key means
NumberSetting readNumberSetting(const QString &key, const QString &text, const NumberRange &range);

// the ranges of the line's numeric keys
inline const NumberRange kVendorIdRange{0, 0xFFFF, QStringLiteral("a vendor ID"), 16};
