/*
 * Gives the wording for what a replayed exchange sent, what reply it waited for and how it came
 * out. The exchange's kind decides first; for a plain command the sent bytes are looked up in the
 * table of commandName(), which the other two functions fall back on.
 */
#include "exchange_words.h"

#include "upgrade/protocol.h"

QString commandName(const QByteArray &bytes)
{
    // Holds references to the command constants, so no byte array is copied for a lookup.
    const struct {
        const QByteArray &command;
        const char *name;
    } names[] = {
        {CmdBootVersion, "boot version query"}, {CmdKeyState, "key state query"},
        {CmdChipModel, "chip model query"},     {CmdSetParams, "set-up command"},
        {CmdSwitchClock, "clock switch"},       {CmdStartBoot, "start-boot command"},
        {CmdStopBoot, "stop command"},          {CmdImageInfo, "image-info query"},
        {CmdReset, "reset command"},            {CmdHandshake, "handshake"},
    };
    for (const auto &entry : names) {
        // The whole array must be equal: a known command with an extra byte gets the general word
        // "command".
        if (entry.command == bytes)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("command");
}

QString awaitedReply(const Exchange &exchange)
{
    switch (exchange.kind) {
    case Exchange::Kind::Handshakes:
        return QStringLiteral("0x78 in answer to a handshake");
    case Exchange::Kind::DataFrame:
        return QStringLiteral("0xA5 acknowledging block %1").arg(exchange.block);
    case Exchange::Kind::EndFrame:
        return QStringLiteral("0xA5 acknowledging the end frame");
    case Exchange::Kind::Command:
        break;
    }
    // These two replies carry data that the tool compares with the image, so a bare
    // acknowledgement would understate what was awaited. A reset command falls through to "0x78
    // acknowledging the reset command".
    if (exchange.sent == CmdChipModel)
        return QStringLiteral("the 13-byte chip-model reply with the image's model");
    if (exchange.sent == CmdImageInfo)
        return QStringLiteral("0x78 with the image's length and CRC");
    return QStringLiteral("0x78 acknowledging the %1").arg(commandName(exchange.sent));
}

QString sentName(const Exchange &exchange)
{
    switch (exchange.kind) {
    case Exchange::Kind::Handshakes:
        return QStringLiteral("the handshake");
    case Exchange::Kind::DataFrame:
        return QStringLiteral("block %1").arg(exchange.block);
    case Exchange::Kind::EndFrame:
        return QStringLiteral("the end frame");
    case Exchange::Kind::Command:
        // Leaves the switch for the lookup by bytes; unknown bytes come out as "the command".
        break;
    }
    return QStringLiteral("the ") + commandName(exchange.sent);
}

QString outcomeName(Exchange::Outcome outcome)
{
    switch (outcome) {
    case Exchange::Outcome::Accepted:
        return QStringLiteral("accepted");
    case Exchange::Outcome::Refused:
        return QStringLiteral("refused");
    case Exchange::Outcome::Waiting:
        break;
    }
    return QStringLiteral("waiting");
}
