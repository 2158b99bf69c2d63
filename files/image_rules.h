#pragma once

#include "files/image_layout.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// What the tool reads from a firmware image and derives from it. Pure functions: no I/O,
// no widgets.

constexpr char kFillByte = char(0xFF);

enum class ImageFileVerdict {
    Accepted,
    Empty,          // no header, no chip model, nothing to send
    TooLarge,       // its last blocks would need target addresses past 24 bits
    SizeFieldWrong, // bytes 28 to 31 do not hold the file size, or the file is too short for them
};

// the size the image declares in bytes 28 to 31, little-endian; none when it has fewer
// than 32 bytes
std::optional<quint32> declaredImageSize(const QByteArray &image);

// true when byte 15 is the character '1'; false for an image of fewer than 16 bytes
bool isBootImage(const QByteArray &image);

// judges a file from its first bytes (`head`, at most the first 32) and its size, so that
// a file is refused before the rest of it is read
ImageFileVerdict checkImageFile(const QByteArray &head, qint64 fileSize);

// appends fill bytes up to the image's full region size; a longer image is not cut
void fillToRegionSize(QByteArray &image, bool bootImage);

// number of 1024-byte blocks needed for `length` bytes, the last one possibly partial
int blockCount(qint64 length);
