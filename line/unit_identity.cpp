/*
 * Gathers what is known of a unit into one identity, and derives its name and its counting key
 * from that.
 */
#include "unit_identity.h"

#include "hid/device_listing.h"

QString UnitIdentity::name() const
{
    if (firmwareSerial && !firmwareSerial->isEmpty())
        return *firmwareSerial;
    return serials.isEmpty() ? position : serials.first();
}

UnitIdentity unitOf(const QString &position, const QStringList &serials, const std::optional<QString> &firmwareSerial)
{
    UnitIdentity unit;
    unit.position = position;
    unit.firmwareSerial = firmwareSerial;
    // The order is kept, since name() falls back on the first serial number.
    for (const QString &serial : serials) {
        if (!serial.isEmpty() && !unit.serials.contains(serial))
            unit.serials << serial;
    }
    return unit;
}

UnitIdentity unitOf(const ListedDevice &device)
{
    return unitOf(device.position, {device.serial});
}

QString unitKey(const UnitIdentity &unit)
{
    // Position P with serials A and B gives P, A and B on three lines.
    return unit.position + QLatin1Char('\n') + unit.serials.join(QLatin1Char('\n'));
}
