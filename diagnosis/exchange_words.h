#pragma once

#include "diagnosis/log_replay.h"

#include <QByteArray>
#include <QString>

// The words an explanation uses for the parts of a replayed exchange.

// "chip model query", "set-up command", ...; "command" for bytes that are none of the tool's
QString commandName(const QByteArray &bytes);

// what the exchange sent, as a sentence names it: "block 3", "the end frame", "the stop command"
QString sentName(const Exchange &exchange);

// the reply the tool waited for: "0xA5 acknowledging block 3", ...
QString awaitedReply(const Exchange &exchange);

// "accepted", "refused" or "waiting"
QString outcomeName(Exchange::Outcome outcome);
