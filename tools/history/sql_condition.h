#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// A WHERE condition built from terms that must all hold, with the values bound to their "?"
// in order.
struct SqlCondition
{
    QStringList terms;
    QVariantList values;

    SqlCondition &add(const QString &term, const QVariantList &termValues = {})
    {
        terms << QStringLiteral("(%1)").arg(term);
        values << termValues;
        return *this;
    }
    // "TRUE" for no terms
    QString sql() const { return terms.isEmpty() ? QStringLiteral("1 = 1") : terms.join(QStringLiteral(" AND ")); }
};
