#pragma once

#include "diagnosis/failure_log.h"

#include <QByteArray>
#include <QList>

// A failure log turned round: what the device saw and sent. Each thing the tool sent, with the
// bytes the device sent after it (until the tool sent the next thing), in the pieces the tool
// examined them in.
//
// An "IN:  " line holds the whole receive buffer at an examination, so a device's bytes are
// what a line adds to the buffer the one before it left: the buffer is emptied when the tool
// took a reply and sent its next command or frame (a repeated handshake takes nothing), and a
// step that waits keeps only the first kKeptReceiveBytes of it.
struct LoggedTurn {
    QByteArray sent;          // empty for the device's bytes before the tool sent anything
    QList<QByteArray> pieces; // the device's bytes after it, one piece per examination
    qint64 omittedBytes = 0;  // bytes the log counted instead of listing (a full log)
    int lineNumber = 0;       // of the sent line (of the first received line when nothing was sent)
};

QList<LoggedTurn> loggedConversation(const FailureLog &log);
