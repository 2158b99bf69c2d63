/*
 * Reads the bytes of a failure log into entries and a closing message. Each line that ends in a
 * newline must parse as a sent, received or log-full line, and the first that does not refuses the
 * whole content. What follows the last newline is either the failure message or the sign of a log
 * cut short. A refusal carries no entries, so callers must check ok before using the log.
 */
#include "failure_log.h"

#include "upgrade/attempt_log.h"

#include <QRegularExpression>

namespace {

const QByteArray kOut(kOutPrefix);
const QByteArray kIn(kInPrefix);

// Upper-case digits give -1 too, so a line written with them is refused.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "1e 4e 51 4d": lower-case pairs separated by single spaces, at least one byte
bool decodeHex(const QByteArray &text, QByteArray *bytes)
{
    // A run of n bytes takes 3n - 1 characters: "1e 4e" has 5, and (5 + 1) / 3 gives 2 bytes.
    if (text.isEmpty() || (text.size() + 1) % 3 != 0)
        return false;
    bytes->resize((text.size() + 1) / 3);
    for (int i = 0; i < bytes->size(); ++i) {
        const int high = hexDigit(text.at(3 * i));
        const int low = hexDigit(text.at(3 * i + 1));
        // The last pair has no separator after it, and the size test keeps the index inside the
        // text there.
        if (high < 0 || low < 0 || (3 * i + 2 < text.size() && text.at(3 * i + 2) != ' '))
            return false;
        (*bytes)[i] = char(high << 4 | low);
    }
    return true;
}

// The entry may be partly filled when this returns false, so it is usable only after true.
bool parseLine(const QByteArray &line, LogEntry *entry)
{
    // Has to come before the plain received test: the marker starts with the same prefix, and its
    // '[' would fail as hex.
    if (line.startsWith(kIn + '[')) {
        // the log-full marker: the one number in it, and exactly the line the tool writes for it
        static const QRegularExpression count(QStringLiteral("\\d+"));
        bool ok = false;
        entry->kind = LogEntry::Kind::Omitted;
        entry->omittedBytes = count.match(QString::fromLatin1(line)).captured().toLongLong(&ok);
        // The caller has stripped the newline, so it is put back for the comparison. A number that
        // is missing or too large for 64 bits leaves ok false.
        return ok && omittedBytesLine(entry->omittedBytes) == QString::fromLatin1(line + '\n');
    }
    if (line.startsWith(kOut)) {
        entry->kind = LogEntry::Kind::Sent;
        return decodeHex(line.mid(kOut.size()), &entry->bytes);
    }
    if (line.startsWith(kIn)) {
        entry->kind = LogEntry::Kind::Received;
        return decodeHex(line.mid(kIn.size()), &entry->bytes);
    }
    return false;
}

// the start of a log line, possibly cut inside its prefix
bool startsLikeLogLine(const QByteArray &text)
{
    // Tested both ways round, so that "OU" counts as the start of a sent line just as a longer
    // piece does.
    const auto begins = [&text](const QByteArray &prefix) {
        return text.startsWith(prefix) || prefix.startsWith(text);
    };
    return begins(kOut) || begins(kIn);
}

QString shown(const QByteArray &line)
{
    // The limit counts bytes before decoding; a line of exactly 40 is shown whole.
    const QString text = QString::fromUtf8(line.left(40));
    return line.size() > 40 ? text + QStringLiteral("…") : text;
}

FailureLogParse refuse(const QString &why)
{
    FailureLogParse parse;
    parse.error = why;
    return parse;
}

} // namespace

FailureLogParse parseFailureLog(const QByteArray &content)
{
    if (content.isEmpty())
        return refuse(QStringLiteral("the file is empty"));
    if (content.contains('\0'))
        return refuse(QStringLiteral("the file holds binary data, not the text of a failure log"));

    FailureLogParse parse;
    // Without a newline this is -1: the loop does not run and the whole content becomes the tail.
    const int lastBreak = content.lastIndexOf('\n');
    int start = 0;
    int number = 1;
    while (start <= lastBreak) {
        const int end = content.indexOf('\n', start);
        const QByteArray line = content.mid(start, end - start);
        LogEntry entry;
        entry.lineNumber = number;
        if (!parseLine(line, &entry)) {
            return refuse(QStringLiteral("line %1 is not a line of a failure log: \"%2\"")
                              .arg(number)
                              .arg(shown(line)));
        }
        parse.log.entries << entry;
        start = end + 1;
        ++number;
    }

    // The message is expected without a closing newline; with one it would be parsed as a log line
    // and refused.
    const QByteArray tail = content.mid(lastBreak + 1);
    if (tail.isEmpty() || startsLikeLogLine(tail))
        parse.log.truncated = true; // cut at or inside a line: the message never came
    else
        parse.log.message = QString::fromUtf8(tail);
    // A message with no lines before it is accepted, but a log cut inside its very first line
    // leaves nothing to explain.
    if (parse.log.entries.isEmpty() && parse.log.message.isEmpty())
        return refuse(QStringLiteral("the file holds no complete line of a failure log"));
    parse.ok = true;
    return parse;
}
