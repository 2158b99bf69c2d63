/*
 * Cuts the receive buffer to its first 4096 bytes; shorter ones stay whole.
 */
#include "receive_limits.h"

void limitWaitingBuffer(QByteArray &buffer)
{
    if (buffer.size() > kKeptReceiveBytes)
        buffer.truncate(kKeptReceiveBytes);
}
