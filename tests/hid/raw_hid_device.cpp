/*
 * Wraps hidapi so that tests can list interfaces and hold one open as an object that owns the
 * device pointer. A constructor for which hidapi opens nothing leaves the object closed. Writes,
 * reads and string queries test the handle first, so on a closed object they report failure
 * without entering hidapi.
 */
#include "raw_hid_device.h"

#include <hidapi.h>

#include <array>

struct RawHidDevice::Handle {
    hid_device *device;
};

namespace {

QString fromWide(const wchar_t *text)
{
    // A null pointer has no length to measure, so it becomes a null QString.
    return text ? QString::fromWCharArray(text) : QString();
}

template <typename Getter>
bool deviceString(hid_device *device, Getter getter, QString *text)
{
    std::array<wchar_t, 50> buffer{};
    if (getter(device, buffer.data(), buffer.size()) != 0)
        return false;
    // The conversion runs up to the first zero, so this ends it inside the buffer: at most 49
    // characters come back.
    buffer.back() = L'\0';
    *text = QString::fromWCharArray(buffer.data());
    return true;
}

} // namespace

QList<HidInterface> hidInterfaces(quint16 vendorId)
{
    QList<HidInterface> found;
    hid_device_info *all = hid_enumerate(vendorId, 0);
    for (const hid_device_info *info = all; info; info = info->next) {
        found << HidInterface{QString::fromUtf8(info->path), info->vendor_id, info->product_id,
                              fromWide(info->serial_number), fromWide(info->manufacturer_string),
                              fromWide(info->product_string), info->interface_number};
    }
    // The loop walks nodes of this list, so it is freed last; the strings in found are copies.
    hid_free_enumeration(all);
    return found;
}

RawHidDevice::RawHidDevice(quint16 vendorId, quint16 productId)
{
    if (hid_device *device = hid_open(vendorId, productId, nullptr))
        handle = new Handle{device};
}

RawHidDevice::RawHidDevice(const QString &path)
{
    if (hid_device *device = hid_open_path(path.toUtf8().constData()))
        handle = new Handle{device};
}

RawHidDevice::~RawHidDevice()
{
    close();
}

void RawHidDevice::close()
{
    if (!handle)
        return;
    // The device pointer lives in the Handle, so it is closed before the delete. The null then
    // makes a second close(), such as the destructor's, do nothing.
    hid_close(handle->device);
    delete handle;
    handle = nullptr;
}

int RawHidDevice::write(const QByteArray &report)
{
    if (!handle)
        return -1;
    return hid_write(handle->device, reinterpret_cast<const unsigned char *>(report.constData()),
                     std::size_t(report.size()));
}

int RawHidDevice::read(unsigned char *buffer, std::size_t size, int timeoutMs)
{
    return handle ? hid_read_timeout(handle->device, buffer, size, timeoutMs) : -1;
}

bool RawHidDevice::serialNumber(QString *text)
{
    return handle && deviceString(handle->device, hid_get_serial_number_string, text);
}

bool RawHidDevice::product(QString *text)
{
    return handle && deviceString(handle->device, hid_get_product_string, text);
}
