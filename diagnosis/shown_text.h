#pragma once

#include <QChar>
#include <QString>
#include <QVector>

// A text from outside (a device, a log, a history file, a file name, a settings file, a
// command line) as a terminal or a label can show it and do nothing else: control characters
// (C0, DEL and C1, a terminal's escape sequences among them) become U+FFFD, and the characters
// that hide, reorder or break the text around them are shown escaped, as <U+202E>: the format
// characters (bidirectional embeddings, overrides, isolates and marks, zero-width spaces and
// joiners, the byte order mark, soft hyphens) and the line and paragraph separators U+2028
// and U+2029. keepLineBreaks keeps '\n'.
inline bool isHiddenFormatCharacter(uint code)
{
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

inline QString shownText(const QString &text, bool keepLineBreaks = false)
{
    QString shown;
    shown.reserve(text.size());
    for (const uint code : text.toUcs4()) {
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
