/*
 * Walks the library's linked list of interfaces and copies the wanted ones into a fixed-size list,
 * so the result does not depend on the library's memory. The exclusion test takes plain strings
 * and needs no enumeration.
 */
#include "hid_discovery.h"

#include <hidapi.h>

namespace {

const QString kExcludedProduct = QStringLiteral("Receiver");
const QString kExcludedPath = QStringLiteral("kbd");

QString textOf(const wchar_t *wide)
{
    return wide ? QString::fromWCharArray(wide) : QString();
}

} // namespace

bool isExcludedHidInterface(const QString &product, const QString &path)
{
    return product.contains(kExcludedProduct, Qt::CaseSensitive) || path.contains(kExcludedPath, Qt::CaseSensitive);
}

HidDeviceList hidEnumerateDevices(std::uint16_t vendorId, std::uint16_t productId)
{
    HidDeviceList list;
    hid_device_info *const devices = hid_enumerate(vendorId, productId);

    for (const hid_device_info *device = devices; device; device = device->next) {
        const QString product = textOf(device->product_string);
        if (isExcludedHidInterface(product, QString::fromUtf8(device->path)))
            continue;

        // Filled at count before count goes up, so skipped interfaces leave no gaps; stopping at
        // 26 keeps the index inside the 30 slots.
        HidDeviceEntry &entry = list.entries[list.count];
        entry.vendorId = device->vendor_id;
        entry.productId = device->product_id;
        entry.serialNumber = textOf(device->serial_number);
        entry.manufacturer = textOf(device->manufacturer_string);
        entry.product = product;
        entry.path = QString::fromLocal8Bit(device->path);
        if (++list.count >= kHidDeviceEntriesKept)
            break;
    }

    // Freed from the head, after the strings are copied; the early break ends up here too.
    hid_free_enumeration(devices);
    return list;
}
