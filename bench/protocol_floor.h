#pragma once

#include <chrono>

// The least time the protocol's own timers leave an attempt, whatever the tool and the
// device do: the waits the tool must keep even against a device that answers at once.

struct AttemptShape {
    int blockTotal = 0;
    bool bootImage = false;
    bool imageInfo = false; // the image-info check runs (boot-region image with IsInfAck)
};

// replies the tool accepts in a successful attempt, from the handshake's to the reset's
int acceptedReplies(const AttemptShape &shape);

// the floor of an attempt in three parts, split where the device answers its first and its
// last message (the handshake and the reset)
struct AttemptFloor {
    std::chrono::milliseconds toFirstAnswer;  // first port-search tick, first handshake tick
    std::chrono::milliseconds exchange;       // one examination delay per reply but the last
    std::chrono::milliseconds toVerdict;      // the reset's examination, the period before the verdict

    std::chrono::milliseconds total() const { return toFirstAnswer + exchange + toVerdict; }
};
AttemptFloor attemptFloor(const AttemptShape &shape);

// from one success verdict to the next in repeat mode: the scan the verdict arranges, the
// attempt start that scan arranges, and the attempt itself
std::chrono::milliseconds repeatCycleFloor(const AttemptShape &shape);
