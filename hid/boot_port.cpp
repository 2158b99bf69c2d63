/*
 * Tells a boot port by its vendor and product IDs together.
 */
#include "boot_port.h"

#include <QSerialPortInfo>

bool isBootPort(const QSerialPortInfo &port)
{
    return port.vendorIdentifier() == kCdcVendorId && port.productIdentifier() == kCdcProductId;
}
