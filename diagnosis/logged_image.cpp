/*
 * Rebuilds what the sent lines reveal of the image. Payloads of data frames are laid into a byte
 * array in the order they were sent, and the end frame supplies the image header. Commands tell
 * which kind of image it was and whether its information was asked for. Facts from the caller are
 * used only where the log leaves a gap, so they are consulted after the whole log has been read.
 */
#include "logged_image.h"

#include "upgrade/frames.h"
#include "files/image_layout.h"
#include "upgrade/protocol.h"

namespace {

constexpr int kFrameHeaderSize = 6;
constexpr int kFrameCrcSize = 4;

bool isCommand(const QByteArray &bytes)
{
    for (const QByteArray &command : {CmdHandshake, CmdBootVersion, CmdKeyState, CmdChipModel,
                                      CmdSetParams, CmdSwitchClock, CmdStartBoot, CmdStopBoot,
                                      CmdImageInfo, CmdReset}) {
        if (bytes == command)
            return true;
    }
    return false;
}

// Recognises an end frame by building one from the candidate's own header bytes for each base
// address and comparing the whole; the address that matches is the result.
std::optional<std::uint32_t> endFrameBase(const QByteArray &bytes)
{
    const QByteArray header = bytes.mid(kFrameHeaderSize, kImageHeaderSize);
    for (const std::uint32_t base : {kOrdinaryBaseAddress, kBootBaseAddress}) {
        if (bytes == buildEndFrame(base, header))
            return base;
    }
    return std::nullopt;
}

// where the payload of data frame `block` lies in the image
int payloadOffset(int block)
{
    // Block 0 starts behind the header, which comes from the end frame instead; block 3 starts at
    // 3 * kBlockSize.
    return block == 0 ? kImageHeaderSize : block * kBlockSize;
}

void place(QByteArray &image, int offset, const QByteArray &bytes)
{
    // Growing fills with zero bytes: placing 4 bytes at offset 12 of a 10-byte image appends 6,
    // and bytes 10 and 11 stay zero.
    if (image.size() < offset + bytes.size())
        image.append(QByteArray(offset + bytes.size() - image.size(), '\0'));
    image.replace(offset, bytes.size(), bytes);
}

} // namespace

bool isEndFrame(const QByteArray &bytes)
{
    return endFrameBase(bytes).has_value();
}

LoggedImage imageFromLog(const FailureLog &log, const KnownAttempt &known)
{
    LoggedImage image;
    std::optional<std::uint32_t> endBase;
    bool headerKnown = false;
    for (const LogEntry &entry : log.entries) {
        if (entry.kind != LogEntry::Kind::Sent || entry.bytes == CmdHandshake)
            continue;
        const QByteArray &bytes = entry.bytes;
        // the first command after the handshake tells the kind of image
        if (!image.bootImage && bytes == CmdBootVersion)
            image.bootImage = true;
        else if (!image.bootImage && bytes == CmdChipModel)
            image.bootImage = false;
        // An image information command settles this as true whenever it comes; a reset settles it
        // as false only if none came before.
        if (bytes == CmdImageInfo)
            image.imageInfoWanted = true;
        else if (bytes == CmdReset && !image.imageInfoWanted)
            image.imageInfoWanted = false;
        if (isCommand(bytes) || bytes.isEmpty() || std::uint8_t(bytes.at(0)) != FrameMarker)
            continue;
        // Assigns and tests at once: an empty result lets the bytes go on to be handled as a data
        // frame.
        if ((endBase = endFrameBase(bytes))) {
            place(image.bytes, 0, bytes.mid(kFrameHeaderSize, kImageHeaderSize));
            headerKnown = true;
            continue;
        }
        if (bytes.size() > kFrameHeaderSize + kFrameCrcSize) {
            // The count so far serves as the block number, so it must be raised only after the
            // payload is placed.
            place(image.bytes, payloadOffset(image.dataFramesSent),
                  bytes.mid(kFrameHeaderSize, bytes.size() - kFrameHeaderSize - kFrameCrcSize));
            ++image.dataFramesSent;
        }
    }

    if (!image.bootImage && endBase)
        image.bootImage = *endBase == kBootBaseAddress;
    if (!image.bootImage)
        image.bootImage = known.bootImage;
    if (!image.imageInfoWanted)
        image.imageInfoWanted = known.imageInfoChecked;

    image.chipModelKnown = image.bytes.size() >= kChipModelOffset + kChipModelSize;
    if (!image.chipModelKnown && !known.chipModel.isEmpty()) {
        // Pads a short model with zero bytes and cuts a long one, so the field keeps its width and
        // the bytes after it are untouched.
        place(image.bytes, kChipModelOffset,
              known.chipModel.toUtf8().leftJustified(kChipModelSize, '\0', true));
        image.chipModelKnown = true;
    }

    // Only an end frame shows that the blocks were all sent. Five data frames without one do not
    // make a total of 5, so the caller's figure is used, which may be empty.
    image.blockTotal = headerKnown ? std::optional(image.dataFramesSent) : known.blockTotal;
    image.complete = headerKnown && image.dataFramesSent > 0;
    return image;
}
