#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct hid_device_;
enum class ReplyField;

// The HID command channel to one device of the family in its normal firmware: an object per
// opened device, so that devices can be switched and read independently. A channel is used by
// one thread at a time; hidInitialise() must have run first (the front-ends do it).
//
// Every operation that reads a reply blocks the caller for up to 500 ms waiting for it. An
// exchange is one write and at most one read, with no retry: a reply that arrives late is
// taken as the reply to the next command.
//
// With no device open, every operation below except open, openPath, close and isOpen returns
// false (serialNumber "HID NOT OPEN") without touching the device. An out-value is written
// only when the operation returns true.

// Starts the HID library, once per process before any other call here or in hid_discovery.h.
// False when it could not start; every open then fails and every enumeration finds nothing.
bool hidInitialise();

// The largest word count readText accepts: its text buffer holds 20 bytes.
constexpr std::uint32_t kHidReadTextMaxWords = 5;

class HidChannel
{
public:
    HidChannel() = default;
    // closes the device held
    ~HidChannel();
    HidChannel(const HidChannel &) = delete;
    HidChannel &operator=(const HidChannel &) = delete;

    // Closes the device held (always, even when the open below fails), then opens the first HID
    // interface, in the library's enumeration order, with these IDs. True when a device is open now.
    bool open(std::uint16_t vendorId, std::uint16_t productId);

    // Sends the 10-byte switch report that restarts the device as its CDC serial port in boot
    // mode. True when the report was written (a short write counts as written). Does not wait for
    // the restart; the handle stays held, stale, until the next open or close.
    bool switchToBootLoader();

    // closes the device held, if any
    void close();

    bool isOpen() const { return device != nullptr; }

    // the device's serial-number string; "HID NOT OPEN" when no device is open, and an empty
    // text when the device refuses the request
    QString serialNumber();

    // Command 0x08: *word = reply bytes 1-4. False when nothing was written, no reply came
    // within 500 ms, or the reply is too short to hold bytes 1-4.
    bool readWord(std::uint32_t address, std::uint32_t second, std::uint32_t *word);

    // Reads a zero-terminated UTF-8 text of at most 20 bytes, one word (command 0x08) per
    // exchange from address, address + 4, ... Blocks up to 500 ms per word. A count of 0 sends
    // nothing and gives an empty text; a count above kHidReadTextMaxWords is refused (false,
    // nothing sent). The text ends at the first zero byte or after 4 x words bytes. False when
    // any exchange fails; *text is then left unchanged.
    bool readText(std::uint32_t address, std::uint32_t words, QString *text);

    // Command 0x21: *value = reply bytes 7-10. Blocks up to 500 ms.
    bool command21(std::uint32_t first, std::uint32_t second, std::uint32_t *value);

    // Commands 0x31 (with arguments), 0x32 and 0x33 (all argument bytes zero): true only when a
    // full reply came within 500 ms with status 3 in bytes 7-10.
    bool command31(std::uint32_t first, std::uint32_t second);
    bool command32();
    bool command33();

    // Any command code (the low 8 bits of code): *value = reply bytes 7-10. Blocks up to 500 ms.
    bool command(std::uint32_t code, std::uint32_t first, std::uint32_t second, std::uint32_t *value);

    // Command 0x88, no reply read: true unless the write failed.
    bool writeWord(std::uint32_t first, std::uint32_t second);

    // Writes the bytes as they stand, report ID first: true unless the write failed.
    bool writeReport(const QByteArray &report);

    // Closes the device held, then opens the HID interface at `path` (hid_device_info::path, a
    // /dev/hidraw node on Linux). True when a device is open now.
    bool openPath(const QString &path);

    // The device of a device list row: the interface at `path` when the scan gave one, so that
    // of several devices with the same IDs the row's own is opened, never another; without a
    // path, as open(), the first with these IDs.
    bool openRow(const QString &path, std::uint16_t vendorId, std::uint16_t productId);

private:
    bool write(const QByteArray &report);
    // one command report out, one reply in; the reply's field, or nothing on any failure
    std::optional<std::uint32_t> exchange(std::uint8_t code, std::uint32_t first, std::uint32_t second,
                                          ReplyField field);
    bool exchangeForDone(std::uint8_t code, std::uint32_t first, std::uint32_t second);
    bool exchangeForValue(std::uint8_t code, std::uint32_t first, std::uint32_t second, ReplyField field,
                          std::uint32_t *value);

    hid_device_ *device = nullptr; // null when none is open
};
