/*
 * Turns one typed line into a LineCommand, or into an Invalid one that carries the reason. The
 * verb decides how many words may follow, then the port and the other values are checked, so that
 * a command with a valid kind can be carried out without checking its numbers again. Only the
 * fault of a plug goes further, to parseUnitFault, which also loads a replayed log.
 */
#include "line_command.h"

#include <QRegularExpression>

namespace emu {

namespace {

LineCommand invalid(const QString &why)
{
    // The kind is left at its default, Invalid.
    LineCommand command;
    command.error = why;
    return command;
}

} // namespace

LineCommand parseLineCommand(const QString &text, int ports)
{
    const QStringList words = text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return invalid(QStringLiteral("empty command"));
    const QString verb = words.first();
    LineCommand command;
    if (verb == QLatin1String("status") || verb == QLatin1String("stats") || verb == QLatin1String("quit")) {
        if (words.size() != 1)
            return invalid(QStringLiteral("%1 takes nothing more").arg(verb));
        command.kind = verb == QLatin1String("status") ? LineCommand::Kind::Status
                       : verb == QLatin1String("stats") ? LineCommand::Kind::Stats
                                                        : LineCommand::Kind::Quit;
        return command;
    }
    if (verb == QLatin1String("flap")) {
        // Each step runs only if the one before it succeeded, so a missing word is never read and
        // a bad port is not hidden by a good event count.
        bool ok = words.size() == 3;
        command.port = ok ? words.at(1).toInt(&ok) : 0;
        command.events = ok ? words.at(2).toInt(&ok) : 0;
        if (!ok || command.port < 1 || command.port > ports || command.events < 1
            || command.events > LineCommand::kMostFlapEvents)
            return invalid(QStringLiteral("expected: flap PORT EVENTS, a port from 1 to %1 and 1 to %2 events")
                               .arg(ports).arg(LineCommand::kMostFlapEvents));
        command.kind = LineCommand::Kind::Flap;
        return command;
    }
    const bool plug = verb == QLatin1String("plug");
    if (!plug && verb != QLatin1String("unplug"))
        return invalid(QStringLiteral("unknown command \"%1\" (plug, unplug, flap, status, stats, quit)").arg(verb));
    // a replayed log's path may hold spaces: it runs to the end of the line
    const bool replay = plug && words.size() > 2 && words.at(2).startsWith(QLatin1String("replay="));
    // "plug 3 silent now" is refused for its fourth word, while "plug 3 replay=/logs/a b.log"
    // passes with four.
    if (words.size() < 2 || (!replay && words.size() > (plug ? 3 : 2)))
        return invalid(plug ? QStringLiteral("expected: plug PORT [KIND]") : QStringLiteral("expected: unplug PORT"));
    bool ok = false;
    command.port = words.at(1).toInt(&ok);
    if (!ok || command.port < 1 || command.port > ports)
        return invalid(QStringLiteral("expected a port from 1 to %1 and got \"%2\"").arg(ports).arg(words.at(1)));
    QString why;
    // Cut from the text rather than joined from the words, so that runs of spaces inside a path
    // survive. Section 2 begins after the verb and the port.
    const QString fault = text.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 2);
    // An unplug has exactly two words by now, so only a plug gets here with a fault; without one
    // the default choice stands.
    if (words.size() >= 3 && !parseUnitFault(fault, &command.faultChoice, &why))
        return invalid(why);
    command.fault = command.faultChoice.fault;
    command.kind = plug ? LineCommand::Kind::Plug : LineCommand::Kind::Unplug;
    return command;
}

} // namespace emu
