#pragma once

#include <QString>

// A text from outside (a device, a log, a history file) as a terminal can show it and do
// nothing else: control characters (a terminal's escape sequences among them) become U+FFFD,
// and the characters that reorder or break the lines around them (the bidirectional
// embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069, the line and paragraph
// separators U+2028 and U+2029) are shown escaped, as <U+202E>. keepLineBreaks keeps '\n'.
inline QString shownText(const QString &text, bool keepLineBreaks = false)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '\n' && keepLineBreaks)
            shown += c;
        else if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            shown += QChar(0xFFFD);
        else if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x2028
                 || code == 0x2029)
            shown += QStringLiteral("<U+%1>").arg(QString::number(code, 16).toUpper());
        else
            shown += c;
    }
    return shown;
}
