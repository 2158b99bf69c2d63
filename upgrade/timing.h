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

// When an attempt and the repeat loop act. The specified timing is the default; the fast line
// timing (the hand-added setting FastLine=true) keeps every period that checks something (the
// handshake period and its limit, the step time-outs, the 50 s port search) and drops the
// waits that check nothing. It changes when things happen, never what is sent or decided.
struct LineTiming {
    // from readyRead to the examination of the received bytes; 0: in the readyRead call itself
    std::chrono::milliseconds replyExamineDelay;
    // from the reset acknowledgement to the success verdict
    std::chrono::milliseconds verdictDelay;
    std::chrono::milliseconds portSearchPeriod;
    quint32 portSearchLimit; // the attempt fails when the tries exceed this
    // least time between two progress values shown; 0: every value at once
    std::chrono::milliseconds progressInterval;
    // the scan after a verdict or an empty scan, and the start of a device found, wait for
    // the host and the device to be ready (asked every readyPoll) instead of kRescanDelay,
    // which stays their limit
    bool waitUntilReady;
    std::chrono::milliseconds readyPoll;
    // least time from the scan that found a device to its start
    std::chrono::milliseconds startGuard;
};

constexpr LineTiming kSpecifiedTiming{kReplyExamineDelay, kStepTimeout, kPortSearchPeriod, kPortSearchLimit,
                                      std::chrono::milliseconds{0}, false, std::chrono::milliseconds{0},
                                      std::chrono::milliseconds{0}};

// a re-enumerating device is looked for every 20 ms: a list of the ports costs 1 to 2 ms
constexpr std::chrono::milliseconds kFastPollPeriod{20};
// the same 50 s limit of the port search at the faster poll
constexpr quint32 kFastPortSearchLimit = quint32(kPortSearchLimit * kPortSearchPeriod / kFastPollPeriod);
static_assert(kFastPortSearchLimit * kFastPollPeriod == kPortSearchLimit * kPortSearchPeriod);
// about 30 progress values a second
constexpr std::chrono::milliseconds kFastProgressInterval{33};
// A device whose HID interface has just appeared has answered its enumeration, but its
// firmware may still be starting, and udev may still be applying the access rules of the
// node. The switch report is never acknowledged: one that is lost costs the whole 50 s port
// search. So a device found is started no sooner than this after the scan found it, and
// only once it opens; still a tenth of the specified second.
constexpr std::chrono::milliseconds kFastStartGuard{100};

constexpr LineTiming kFastLineTiming{std::chrono::milliseconds{0}, std::chrono::milliseconds{0}, kFastPollPeriod,
                                     kFastPortSearchLimit, kFastProgressInterval, true, kFastPollPeriod,
                                     kFastStartGuard};

constexpr const LineTiming &lineTiming(bool fastLine)
{
    return fastLine ? kFastLineTiming : kSpecifiedTiming;
}
