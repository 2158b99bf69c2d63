#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

// The HID reports a device of the family speaks in its normal firmware: pure layouts, no I/O.

constexpr std::uint8_t kSwitchReportId = 0x54;
constexpr int kSwitchReportSize = 10;

constexpr std::uint8_t kCommandReportId = 0x4B;
constexpr int kCommandReportSize = 11;
constexpr int kCommandReplySize = 11;

// command codes, byte 5 of a command report
constexpr std::uint8_t kHidCmdReadWord = 0x08;
constexpr std::uint8_t kHidCmd21 = 0x21;
constexpr std::uint8_t kHidCmd31 = 0x31;
constexpr std::uint8_t kHidCmd32 = 0x32;
constexpr std::uint8_t kHidCmd33 = 0x33;
constexpr std::uint8_t kHidCmdWriteWord = 0x88;

// the status a device answers to commands 0x31, 0x32 and 0x33 when they succeeded
constexpr std::uint32_t kHidStatusDone = 3;

// 0x54, the eight characters of the build's switch code, 0x00
QByteArray switchReport();

// 0x4B, first argument (LE), code, 0x00, second argument (LE)
QByteArray commandReport(std::uint8_t code, std::uint32_t first, std::uint32_t second);

// the one 32-bit little-endian field of a reply that a command looks at
enum class ReplyField {
    Word,   // bytes 1-4: the word read by command 0x08
    Result, // bytes 7-10: result or status of every other command
};

// The field's value, or nothing when the reply is too short to hold the whole field: a
// short reply never lends a command bytes that the device did not send.
std::optional<std::uint32_t> replyField(const QByteArray &reply, ReplyField field);
