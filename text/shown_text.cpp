/*
 * Rewrites a text one character at a time, keeping it, replacing it or spelling out its number.
 */
#include "shown_text.h"

#include <QChar>
#include <QVector>

namespace {

bool isHiddenFormatCharacter(uint code)
{
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

} // namespace

QString shownText(const QString &text, bool keepLineBreaks)
{
    QString shown;
    shown.reserve(text.size());
    // Whole code points, not UTF-16 units: a format character beyond U+FFFF is a surrogate pair,
    // whose halves have another category.
    for (const uint code : text.toUcs4()) {
        // Must come before the control test, which would also match '\n'.
        if (code == '\n' && keepLineBreaks)
            shown += QLatin1Char('\n');
        else if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            shown += QChar(0xFFFD);
        else if (isHiddenFormatCharacter(code))
            shown += QStringLiteral("<U+%1>").arg(QString::number(code, 16).toUpper(), 4, QLatin1Char('0'));
        else
            shown += QString::fromUcs4(&code, 1);
    }
    return shown;
}
