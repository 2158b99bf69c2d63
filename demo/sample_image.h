#pragma once

#include <QByteArray>

// The firmware image the demo hands its operator: an ordinary image (byte 15 is not '1'),
// the chip model at bytes 16 to 23 and its own size at bytes 28 to 31, little-endian.
// The rest is a fixed pattern, so that a device's flash shows whether the image arrived whole.

constexpr int kSampleImageSize = 6000;

// `chipModel` is cut or padded with zero bytes to 8 bytes; `size` is at least 32
QByteArray sampleImage(const QByteArray &chipModel, int size = kSampleImageSize);
