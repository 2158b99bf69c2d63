/*
 * Computes the boot frames' checksum with zlib, its register starting at 0, which empty input also
 * returns.
 */
#include "boot_wire.h"

#include <zlib.h>

namespace emu::wire {

std::uint32_t frameCrc(const char *bytes, int length)
{
    if (length <= 0)
        return 0;
    const auto *data = reinterpret_cast<const Bytef *>(bytes);
    return std::uint32_t(crc32(0xFFFFFFFFu, data, uInt(length)) ^ 0xFFFFFFFFu);
}

} // namespace emu::wire
