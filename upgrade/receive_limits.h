#pragma once

#include <QByteArray>

// The bound on what a device that floods its port can make the reply handler keep. It lies
// far above anything a normal attempt reaches: the longest reply is 13 bytes. (What the log
// keeps of such a flood is bounded in attempt_log.h.)

// receive buffer bytes kept while a step waits
constexpr int kKeptReceiveBytes = 4 * 1024;

// After a wait: keeps the first kKeptReceiveBytes of the buffer. A wait means that no
// awaited reply byte is in the buffer, or that the fields read from its start do not fit,
// so dropping the tail changes no later decision.
void limitWaitingBuffer(QByteArray &buffer);
