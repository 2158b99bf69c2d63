#pragma once

#include <QString>

// Text for people: what every program of the line does with a text from outside before it
// reaches a screen, a terminal or a page.
//
// A text from outside (a device, a log, a history file, a file name, a settings file, a
// command line) as a terminal or a label can show it and do nothing else: control characters
// (C0, DEL and C1, a terminal's escape sequences among them) become U+FFFD, and the characters
// that hide, reorder or break the text around them are shown escaped, as <U+202E>: the format
// characters (bidirectional embeddings, overrides, isolates and marks, zero-width spaces and
// joiners, the byte order mark, soft hyphens) and the line and paragraph separators U+2028
// and U+2029. keepLineBreaks keeps '\n'. A label shows the result as plain text
// (Qt::PlainText), so that markup in it stays text.
QString shownText(const QString &text, bool keepLineBreaks = false);
