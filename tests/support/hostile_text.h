#pragma once

#include <QChar>
#include <QString>
#include <QtTest>

// Outside text that must never reach a terminal or a label as it is: each row a name and the
// text. A data-driven test adds them with addHostileTextRows() and checks what it shows with
// isShownHarmlessly().

inline void addHostileTextRows()
{
    QTest::addColumn<QString>("hostile");
    QTest::newRow("a forged line") << QStringLiteral("x\n1-9  SN-FAKE  PASS");
    QTest::newRow("a carriage return") << QStringLiteral("ok\rFAIL");
    QTest::newRow("escape sequences") << QStringLiteral("\x1b[2J\x1b]0;owned\x07");
    QTest::newRow("a C1 control sequence introducer") << QString::fromUtf8("a\u009b31mb");
    QTest::newRow("DEL") << QStringLiteral("a\x7f" "b");
    QTest::newRow("line and paragraph separators") << QString::fromUtf8("one\u2028two\u2029three");
    QTest::newRow("a right-to-left override") << QString::fromUtf8("pad\u202Etxt.exe");
    QTest::newRow("a bidirectional isolate") << QString::fromUtf8("a\u2066b\u2069c");
    QTest::newRow("a right-to-left mark") << QString::fromUtf8("a\u200Fb");
    QTest::newRow("a zero-width space") << QString::fromUtf8("SN\u200B1");
    // QString::fromUtf8 would drop a byte order mark at the start
    QTest::newRow("a byte order mark") << QString(QChar(0xFEFF)) + QStringLiteral("SN1");
}

// no control character but the line ends the caller allows, and nothing that hides, reorders
// or breaks the text around it
inline bool isShownHarmlessly(const QString &shown, bool lineBreaksAllowed = false)
{
    for (const uint code : shown.toUcs4()) {
        if (code == '\n' && lineBreaksAllowed)
            continue;
        const QChar::Category category = QChar::category(code);
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}
