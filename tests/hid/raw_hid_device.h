#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>

// A host's raw view of the HID interfaces on the bus, below the tool's channel: paths,
// interface numbers, strings and single reads with a time-out, for the tests of the emulated
// bus itself. The library must have been started (hidInitialise()).

struct HidInterface {
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serial;
    QString manufacturer;
    QString product;
    int interfaceNumber = -1;
};

// every interface of this vendor (0: of any vendor), in the library's order
QList<HidInterface> hidInterfaces(quint16 vendorId);

// one opened interface, closed at the latest when the object goes
class RawHidDevice
{
public:
    // the first interface with these IDs
    RawHidDevice(quint16 vendorId, quint16 productId);
    explicit RawHidDevice(const QString &path);
    ~RawHidDevice();
    RawHidDevice(const RawHidDevice &) = delete;
    RawHidDevice &operator=(const RawHidDevice &) = delete;

    bool isOpen() const { return handle != nullptr; }
    void close();

    // the library's results as they stand: bytes written or read, 0 for a read that timed
    // out, -1 for a failure
    int write(const QByteArray &report);
    int read(unsigned char *buffer, std::size_t size, int timeoutMs);

    // false when the library fails to get the string
    bool serialNumber(QString *text);
    bool product(QString *text);

private:
    struct Handle;
    Handle *handle = nullptr;
};
