/*
 * Finds where today's run parts from the log and words the result for people (reportText) or for
 * scripts (reportJson). firstDifference works from the script and the finished run's outcome; its
 * text is stored in the ReplayReport, where both forms read it. Whether the two are the same is
 * decided by the end points alone, so a run can leave the log on its way and still report the same
 * verdict and step.
 */
#include "replay_report.h"

#include "upgrade/step_names.h"

#include <QJsonValue>

namespace {

// bytes of an answer a difference shows
constexpr int kShownAnswer = 16;

QJsonObject endJson(const AttemptEndPoint &end)
{
    QJsonObject json{{QStringLiteral("verdict"), verdictName(end.verdict)},
                     {QStringLiteral("step"), end.step},
                     {QStringLiteral("stepName"), upgradeStepName(end.step)},
                     {QStringLiteral("message"), end.message}};
    // A negative block means that the end names none. The key is still written, as null, so a
    // script finds the same keys in both ends.
    json.insert(QStringLiteral("block"), end.block >= 0 ? QJsonValue(end.block) : QJsonValue());
    return json;
}

QString endLine(const AttemptEndPoint &end)
{
    return QStringLiteral("%1: \"%2\"").arg(attemptEndText(end), end.message);
}

} // namespace

QString firstDifference(const emu::ReplayScript &script, const ReplayOutcome &outcome, const AttemptEndPoint &logged)
{
    // Looked at before the ends are compared, so a run that left the log is reported even when it
    // came to the same end.
    if (!outcome.divergence.isEmpty())
        return outcome.divergence;
    // Equal ends count as no difference, even if the log holds turns that today's run did not
    // reach.
    if (outcome.today == logged)
        return QString();
    // the log's next point that is more than a repeated handshake
    const QList<emu::ReplayTurn> &turns = script.turns;
    // reachedTurns is a count, so it is also the index of the first turn not reached. With 5
    // reached and handshakes at 5 and 6, `next` ends at 7. A turn that was not recognised stops
    // the skipping.
    int next = outcome.reachedTurns;
    while (next < turns.size() && turns.at(next).recognised && turns.at(next).kind == emu::BootMessage::Kind::Handshake)
        ++next;
    if (next < turns.size()) {
        QString after;
        // With no turn reached there is no last one to name, and the index would be -1.
        if (outcome.reachedTurns > 0) {
            const emu::ReplayTurn &last = turns.at(outcome.reachedTurns - 1);
            // The answer may have been logged in several pieces. Joined, one of 20 bytes is shown
            // as its first 16 in hex and an ellipsis; a turn without an answer gets its name only.
            const QByteArray answer = last.pieces.join();
            after = QStringLiteral(" after %1").arg(last.name);
            if (!answer.isEmpty())
                after += QStringLiteral(" (answered [%1%2])")
                             .arg(QString::fromLatin1(answer.left(kShownAnswer).toHex(' ')),
                                  answer.size() > kShownAnswer ? QStringLiteral(" …") : QString());
        }
        return QStringLiteral("the log goes on with %1 (line %2); today's tool sent nothing more%3 and %4")
            .arg(turns.at(next).name)
            .arg(turns.at(next).lineNumber)
            .arg(after, attemptEndText(outcome.today));
    }
    // Nothing but handshakes was left in the log, so only the ends tell the two runs apart.
    return QStringLiteral("the log %1, today's tool %2").arg(attemptEndText(logged), attemptEndText(outcome.today));
}

QString reportText(const ReplayReport &report)
{
    QString text = QStringLiteral("Failure log: %1\n").arg(report.file)
        + QStringLiteral("Image: %1\n").arg(report.image)
        + QStringLiteral("Timing: %1\n").arg(report.fast ? QStringLiteral("fast line") : QStringLiteral("standard"))
        + QStringLiteral("The log: %1\n").arg(endLine(report.logged))
        + QStringLiteral("Today:   %1\n").arg(endLine(report.today));
    text += report.same() ? QStringLiteral("The same verdict and step.\n")
                          : QStringLiteral("They differ.\n");
    if (!report.firstDifference.isEmpty())
        text += QStringLiteral("First difference: %1\n").arg(report.firstDifference);
    return text;
}

QJsonObject reportJson(const ReplayReport &report)
{
    QJsonObject json{{QStringLiteral("file"), report.file},
                     {QStringLiteral("image"), report.image},
                     {QStringLiteral("timing"), report.fast ? QStringLiteral("fast") : QStringLiteral("standard")},
                     {QStringLiteral("log"), endJson(report.logged)},
                     {QStringLiteral("today"), endJson(report.today)},
                     {QStringLiteral("same"), report.same()}};
    // Null, not an empty string, tells a script that there is no difference.
    json.insert(QStringLiteral("firstDifference"),
                report.firstDifference.isEmpty() ? QJsonValue() : QJsonValue(report.firstDifference));
    return json;
}
