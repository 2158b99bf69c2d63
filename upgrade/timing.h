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

// When an attempt and the repeat loop act. The standard timing is the default; the fast line
// timing (the hand-added setting FastLine=true) keeps every period that checks something (the
// handshake period and its limit, the step time-outs, the 50 s port search) and drops the
// waits that check nothing. It changes when things happen, never what is sent or decided.
struct LineTiming {
    // from readyRead to the examination of the received bytes; 0: in the readyRead call itself
    std::chrono::milliseconds replyExamineDelay{0};
    // Before a query whose reply is read by position (chip model, image information) goes
    // out, the line must have been quiet this long since the last byte of the reply that let
    // it go. Bytes that come meanwhile belong to that reply, and are judged with it. 0: sent at
    // once, as the examination delay already takes in a reply's pieces.
    std::chrono::milliseconds quietBeforeFieldQuery{0};
    // from the reset acknowledgement to the success verdict
    std::chrono::milliseconds verdictDelay{0};
    std::chrono::milliseconds portSearchPeriod{0};
    quint32 portSearchLimit = 0; // the attempt fails when the tries exceed this
    // least time between two progress values shown; 0: every value at once
    std::chrono::milliseconds progressInterval{0};
    // the scan after a verdict or an empty scan, and the start of a device found, wait for
    // the host and the device to be ready (asked every readyPoll) instead of kRescanDelay,
    // which stays their limit
    bool waitUntilReady = false;
    std::chrono::milliseconds readyPoll{0};
    // least time from the scan that found a device to its start
    std::chrono::milliseconds startGuard{0};
};

constexpr LineTiming standardTiming()
{
    LineTiming timing;
    timing.replyExamineDelay = kReplyExamineDelay;
    timing.quietBeforeFieldQuery = std::chrono::milliseconds{0};
    // the reset step's time-out runs out into the success verdict
    timing.verdictDelay = kStepTimeout;
    timing.portSearchPeriod = kPortSearchPeriod;
    timing.portSearchLimit = kPortSearchLimit;
    timing.progressInterval = std::chrono::milliseconds{0};
    timing.waitUntilReady = false;
    timing.readyPoll = std::chrono::milliseconds{0};
    timing.startGuard = std::chrono::milliseconds{0};
    return timing;
}

constexpr LineTiming kStandardTiming = standardTiming();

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
// only once it opens; still a tenth of the standard second.
constexpr std::chrono::milliseconds kFastStartGuard{100};
// A reply that crosses the bus in consecutive full-speed frames arrives in pieces up to 2 ms
// apart. Examined at once, its first piece would be judged alone, and the rest would land in
// front of the next reply, where a field read by position then fails. The two queries whose
// replies are read by position wait until the line has been quiet a little longer than that.
// Elsewhere a straggler changes nothing: the other replies are searched for their byte, which
// a device does not send unasked. (After the handshake the wait also covers the answers to
// handshakes still on their way: see UpgradeAttempt::quietWait.)
constexpr std::chrono::milliseconds kFastReplyQuiet{3};

constexpr LineTiming fastLineTiming()
{
    LineTiming timing;
    timing.replyExamineDelay = std::chrono::milliseconds{0};
    timing.quietBeforeFieldQuery = kFastReplyQuiet;
    timing.verdictDelay = std::chrono::milliseconds{0};
    timing.portSearchPeriod = kFastPollPeriod;
    timing.portSearchLimit = kFastPortSearchLimit;
    timing.progressInterval = kFastProgressInterval;
    timing.waitUntilReady = true;
    timing.readyPoll = kFastPollPeriod;
    timing.startGuard = kFastStartGuard;
    return timing;
}

constexpr LineTiming kFastLineTiming = fastLineTiming();

constexpr const LineTiming &lineTiming(bool fastLine)
{
    return fastLine ? kFastLineTiming : kStandardTiming;
}
