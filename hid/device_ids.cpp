/*
 * Parses vendor IDs from settings text, packs ID pairs into a row's item data and picks the row
 * the repeat loop may start.
 */
#include "device_ids.h"

std::optional<std::uint16_t> vendorIdFromText(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFFFFu)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

QList<std::uint16_t> repeatVendors(std::optional<std::uint16_t> home,
                                   std::optional<std::uint16_t> custom)
{
    QList<std::uint16_t> vendors;
    if (home)
        vendors << *home;
    if (custom && *custom != 0)
        vendors << *custom;
    return vendors;
}

bool isFamilyInFirmware(const QVariant &itemData, const QList<std::uint16_t> &vendors)
{
    return itemData.isValid() && vendors.contains(vendorIdOf(itemData.toUInt()));
}

int firstRepeatRow(const QList<QVariant> &itemData, const QList<std::uint16_t> &vendors,
                   const QList<bool> &heldBack)
{
    for (int row = 0; row < itemData.size(); ++row) {
        // heldBack may be shorter than the list; rows past its end count as not held back.
        if (row < heldBack.size() && heldBack.at(row))
            continue;
        // a port already in boot mode, or a device of the family
        const QVariant &data = itemData.at(row);
        if (!data.isValid() || isFamilyInFirmware(data, vendors))
            return row;
    }
    return -1;
}

std::uint32_t packDeviceIds(std::uint16_t vendorId, std::uint16_t productId)
{
    // Widened before the shift: a 16-bit value would promote to int, and 0x8000 or more would
    // overflow it.
    return (std::uint32_t{vendorId} << 16) | productId;
}
