#pragma once

#include "line/image_admission.h"
#include "upgrade/attempt.h"

#include <QString>

// All erase when nothing says otherwise: the window's All Erase box is ticked when it opens
// (its form), and the station and firmware-line-flash do the same without an AllErase key.
constexpr bool kAllEraseByDefault = true;

// What the data frames carry for an admitted image: the file as it is, or with all erase the
// file filled to its whole region (what the window sends with its All Erase box ticked). The
// same function in every front-end, so that one file and one choice send the same blocks.
AttemptImage imageToSend(const AdmittedImage &image, bool allErase);

// the SHA-256 of the bytes sent (lower-case hex): the file's with all erase off, the filled
// bytes' with it on
QString sentSha256(const AttemptImage &sent);
