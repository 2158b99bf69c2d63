#pragma once

#include <QString>

// The order of USB port positions (1-1.3, as usb_position.h reads them) in a list for people:
// by bus number, then by each port number from the root hub down, as numbers, so that 1-1.2
// comes before 1-1.10; a hub's own position before the ones behind it (1-1 before 1-1.1).
// A text that is no position comes after every position; those are in text order.
bool positionBefore(const QString &a, const QString &b);
