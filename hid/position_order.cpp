#include "position_order.h"

#include <QStringList>
#include <QVector>

#include <algorithm>
#include <optional>

namespace {

// the bus number and the port numbers; none for a text that is not a position
std::optional<QVector<uint>> positionNumbers(const QString &position)
{
    const int dash = position.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    QStringList parts = position.mid(dash + 1).split(QLatin1Char('.'));
    parts.prepend(position.left(dash));
    QVector<uint> numbers;
    for (const QString &part : qAsConst(parts)) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        // toUInt takes blanks and signs around the digits: a position has digits only
        if (!ok || part.isEmpty() || !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        numbers << number;
    }
    return numbers;
}

} // namespace

bool positionBefore(const QString &a, const QString &b)
{
    const auto numbersA = positionNumbers(a);
    const auto numbersB = positionNumbers(b);
    if (numbersA.has_value() != numbersB.has_value())
        return numbersA.has_value();
    if (numbersA && *numbersA != *numbersB)
        return std::lexicographical_compare(numbersA->cbegin(), numbersA->cend(), numbersB->cbegin(), numbersB->cend());
    // the same numbers written otherwise (a leading zero), or no positions
    return a < b;
}
