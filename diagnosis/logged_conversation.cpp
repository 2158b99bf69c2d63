/*
 * Splits the log into turns in one pass, carrying the last seen receive buffer along so that bytes
 * listed again on a later line are reported once.
 */
#include "logged_conversation.h"

#include "upgrade/protocol.h"
#include "upgrade/receive_limits.h"

QList<LoggedTurn> loggedConversation(const FailureLog &log)
{
    QList<LoggedTurn> turns;
    QByteArray buffer; // the receive buffer as the last received line showed it
    for (const LogEntry &entry : log.entries) {
        if (entry.kind == LogEntry::Kind::Sent) {
            // anything but a repeated handshake goes out when a reply was taken
            if (entry.bytes != CmdHandshake)
                buffer.clear();
            LoggedTurn turn;
            turn.sent = entry.bytes;
            turn.lineNumber = entry.lineNumber;
            turns << turn;
            continue;
        }
        // Bytes ahead of the first sent line need a turn to go into, since last() must not be
        // called on an empty list.
        if (turns.isEmpty()) {
            LoggedTurn before;
            before.lineNumber = entry.lineNumber;
            turns << before;
        }
        LoggedTurn &turn = turns.last();
        if (entry.kind == LogEntry::Kind::Omitted) {
            turn.omittedBytes += entry.omittedBytes;
            continue;
        }
        const QByteArray kept = buffer.left(kKeptReceiveBytes);
        // If 1e 4e was kept and the line reads 1e 4e 51, the piece is 51; a line that does not
        // begin with the kept bytes counts as new in full.
        const QByteArray added = entry.bytes.startsWith(kept) ? entry.bytes.mid(kept.size()) : entry.bytes;
        if (!added.isEmpty())
            turn.pieces << added;
        buffer = entry.bytes;
    }
    return turns;
}
