#pragma once

#include <QtGlobal>
#include <chrono>

// The periods of the supervision timer and the limits on its tries, the delay before received
// bytes are examined, and the delay of the scan after a verdict.

constexpr std::chrono::milliseconds kPortSearchPeriod{100};
constexpr std::chrono::milliseconds kHandshakePeriod{10};
constexpr std::chrono::milliseconds kStepTimeout{1000};
constexpr std::chrono::milliseconds kStartBootTimeout{6000};
constexpr std::chrono::milliseconds kMismatchVerdictDelay{1};
constexpr std::chrono::milliseconds kReplyExamineDelay{10};
constexpr std::chrono::milliseconds kRescanDelay{1000};
constexpr quint32 kPortSearchLimit = 500; // the attempt fails when the tries exceed this
constexpr quint32 kHandshakeLimit = 1000;
