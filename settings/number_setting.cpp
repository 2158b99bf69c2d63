/*
 * Turns a setting's text into a number within its range, or into one line saying why it was
 * refused.
 */
#include "number_setting.h"

namespace {

QString bound(qint64 value, int base)
{
    // Padded to four digits: 0 shows as 0x0000.
    return base == 16 ? QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')) : QString::number(value);
}

} // namespace

NumberSetting readNumberSetting(const QString &key, const QString &text, const NumberRange &range)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    // Unreadable or overflowing text clears ok, so the 0 returned with it is not taken for a
    // value.
    const qint64 value = trimmed.toLongLong(&ok, range.base);
    if (ok && value >= range.low && value <= range.high)
        return {value, QString()};
    // the text as it stands, cut short: the line stays one line
    const QString shown = trimmed.size() > 40 ? trimmed.left(40) + QStringLiteral("...") : trimmed;
    return {std::nullopt, QStringLiteral("%1=%2 is not %3 from %4 to %5")
                              .arg(key, shown, range.what, bound(range.low, range.base), bound(range.high, range.base))};
}
