#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The HID command channel to a device of the family in its normal firmware: free functions
// around one module-level device handle (at most one device open at a time). Only the GUI
// thread calls them; hidInitialise() must have run (the main window does it).
//
// Every operation that reads a reply blocks the caller for up to 500 ms waiting for it, and
// the window does not repaint meanwhile. An exchange is one write and at most one read, with
// no retry: a reply that arrives late is taken as the reply to the next command.
//
// With no device open, every operation below except hidOpenDevice, hidCloseDevice and
// hidIsOpen returns false (hidSerialNumber "HID NOT OPEN") without touching the device.
// An out-value is written only when the operation returns true.

// Starts the HID library, once per process before any other call here or in hid_discovery.h.
// False when it could not start; every open then fails and every enumeration finds nothing.
bool hidInitialise();

// Closes the device held (always, even when the open below fails), then opens the first HID
// interface, in the library's enumeration order, with these IDs. True when a device is open now.
bool hidOpenDevice(std::uint16_t vendorId, std::uint16_t productId);

// Sends the 10-byte switch report that restarts the device as its CDC serial port in boot
// mode. True when the report was written (a short write counts as written). Does not wait for
// the restart; the handle stays held, stale, until the next hidOpenDevice or hidCloseDevice.
bool hidSwitchToCdc();

// closes the device held, if any
void hidCloseDevice();

bool hidIsOpen();

// the device's serial-number string; "HID NOT OPEN" when no device is open, and an empty
// text when the device refuses the request
QString hidSerialNumber();

// Command 0x08: *word = reply bytes 1-4. False when nothing was written, no reply came
// within 500 ms, or the reply is too short to hold bytes 1-4.
bool hidReadWord(std::uint32_t address, std::uint32_t second, std::uint32_t *word);

// The largest word count hidReadText accepts: its text buffer holds 20 bytes.
constexpr std::uint32_t kHidReadTextMaxWords = 5;

// Reads a zero-terminated UTF-8 text of at most 20 bytes, one word (command 0x08) per
// exchange from address, address + 4, ... Blocks up to 500 ms per word. A count of 0 sends
// nothing and gives an empty text; a count above kHidReadTextMaxWords is refused (false,
// nothing sent). The text ends at the first zero byte or after 4 x words bytes. False when
// any exchange fails; *text is then left unchanged.
bool hidReadText(std::uint32_t address, std::uint32_t words, QString *text);

// Command 0x21: *value = reply bytes 7-10. Blocks up to 500 ms.
bool hidCommand21(std::uint32_t first, std::uint32_t second, std::uint32_t *value);

// Commands 0x31 (with arguments), 0x32 and 0x33 (all argument bytes zero): true only when a
// full reply came within 500 ms with status 3 in bytes 7-10.
bool hidCommand31(std::uint32_t first, std::uint32_t second);
bool hidCommand32();
bool hidCommand33();

// Any command code (the low 8 bits of code): *value = reply bytes 7-10. Blocks up to 500 ms.
bool hidCommand(std::uint32_t code, std::uint32_t first, std::uint32_t second, std::uint32_t *value);

// Command 0x88, no reply read: true unless the write failed.
bool hidWriteWord(std::uint32_t first, std::uint32_t second);

// Writes the bytes as they stand, report ID first: true unless the write failed.
bool hidWriteReport(const QByteArray &report);
