/*
 * Words the three kinds of failure text through the translator, and finds a text's step by
 * building each candidate again and comparing whole strings. A message is therefore recognised
 * only while the translation it was made under is in force.
 */
#include "failure_messages.h"

#include "protocol.h"

#include <QCoreApplication>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Boot", source);
}

} // namespace

QString portNotFoundMessage()
{
    return text("serial not found ");
}

QString handshakeUnansweredMessage()
{
    return text(" ShakeHand out tSTEP_Idelime");
}

QString stepTimedOutMessage(int step)
{
    return text("upgrade fail ") + QString::number(step);
}

std::optional<int> failureMessageStep(const QString &message)
{
    if (message == portNotFoundMessage())
        return int(StepFindPort);
    if (message == handshakeUnansweredMessage())
        return int(StepHandshake);
    // Only steps 2 to 12 are tried: "upgrade fail 8" gives 8, "upgrade fail 13" gives none.
    for (int step = StepBootVersion; step <= StepReset; ++step) {
        if (message == stepTimedOutMessage(step))
            return step;
    }
    return std::nullopt;
}
