#pragma once

#include <QString>
#include <optional>

// The failure messages an attempt ends with, made in this one place: the status bar shows
// them, a failure log closes with them, and the reading of a log tells the step from them.

// "serial not found ": the port search gave up (step 0)
QString portNotFoundMessage();
// " ShakeHand out tSTEP_Idelime": the handshake was never answered (step 1)
QString handshakeUnansweredMessage();
// "upgrade fail N": waiting step N ran out of time before its reply came
QString stepTimedOutMessage(int step);

// The step a failure message names, told by comparing it with the messages above (as this
// program words them), so that the words are never taken apart: none for any other text.
std::optional<int> failureMessageStep(const QString &message);
