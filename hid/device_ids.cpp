#include "device_ids.h"

std::uint16_t vendorIdFromText(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16); // 0 when !ok
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

std::uint32_t packDeviceIds(std::uint16_t vendorId, std::uint16_t productId)
{
    return (std::uint32_t{vendorId} << 16) | productId;
}
