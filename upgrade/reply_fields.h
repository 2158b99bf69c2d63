#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// How the reply handler reads the two replies that carry fields: the chip model and the
// image information. Pure functions: no I/O, no state.

// the 8-byte chip-model field at `offset` of `bytes`; shorter when `bytes` ends before it
QByteArray chipModelField(const QByteArray &bytes, int offset);

// the text of a chip-model field: its bytes up to, not including, the first zero byte
// (all of them when there is none), decoded as UTF-8
QString chipModelText(const QByteArray &field);

// true when bytes 4 to 11 of the reply equal bytes 16 to 23 of the image, all eight raw
// bytes compared; the caller makes sure the reply holds at least 13 bytes
bool chipModelMatches(const QByteArray &reply, const QByteArray &image);

// the step label shown when the device reports another chip model than the image's
QString chipModelMismatchText(const QByteArray &reply, const QByteArray &image);

// length and CRC-32 from bytes 1 to 4 and 5 to 8 of an image-info reply, little-endian.
// A field the reply ends inside is made of the bytes present, read little-endian and
// shifted up into the most significant bytes; a field with no byte present reads as 0.
struct ImageInfoFields {
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};
ImageInfoFields imageInfoFields(const QByteArray &reply);

// true when the fields give the image's size and its frameCrc32
bool imageInfoMatches(const ImageInfoFields &fields, const QByteArray &image);
