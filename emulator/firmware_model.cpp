/*
 * Answers HID output reports from a small RAM and turns the switch report into a restart event.
 * outputReport records the report and sorts it by size and first byte; commandReport decodes the
 * fields, reads or writes the RAM and builds the answer. Once a switch is accepted, the leaving
 * flag silences the model until restart clears it.
 */
#include "firmware_model.h"

#include <switch_code.h>

namespace emu {

namespace {

constexpr char kSwitchReportId = 0x54;
constexpr char kCommandReportId = 0x4B;
constexpr int kSwitchReportSize = 10;
constexpr int kCommandReportSize = 11;
constexpr int kSwitchCodeSize = 8;

constexpr std::uint8_t kReadWord = 0x08;
constexpr std::uint8_t kAdd = 0x21;
constexpr std::uint8_t kFirstDone = 0x31;
constexpr std::uint8_t kLastDone = 0x33;
constexpr std::uint8_t kWriteWord = 0x88;
constexpr std::uint32_t kDone = 3;

std::uint32_t readLe32(const QByteArray &bytes, int offset)
{
    std::uint32_t value = 0;
    // Starts at the highest byte, so 01 02 00 00 gives 0x0201.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    return value;
}

void writeLe32(QByteArray &bytes, int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool isSwitchReport(const QByteArray &report)
{
    // The size test must stay first: at() may not be called beyond the end of the report.
    return report.size() >= kSwitchReportSize && report.at(0) == kSwitchReportId
        && report.mid(1, kSwitchCodeSize) == QByteArray(kSwitchCode, kSwitchCodeSize)
        && report.at(1 + kSwitchCodeSize) == '\0';
}

} // namespace

FirmwareModel::FirmwareModel(const FirmwareOptions &options)
    : options(options)
{
    restart();
}

void FirmwareModel::restart()
{
    leaving = false;
    ram = QByteArray(kMemorySize, '\0');
    // sizeof counts the terminating zero, so 16 bytes replace 16 and the size stays at
    // kMemorySize.
    ram.replace(0, int(sizeof(kMemoryText)), QByteArray(kMemoryText, int(sizeof(kMemoryText))));
}

Reaction FirmwareModel::outputReport(const QByteArray &report)
{
    // Recorded before the checks, so received() also lists reports that are ignored.
    reports.append(report);
    if (leaving)
        return {};
    if (isSwitchReport(report) && !options.ignoreSwitchReport) {
        leaving = true;
        Reaction reaction;
        reaction.event = BusEvent::RestartIntoBootLoader;
        reaction.eventDelayMs = options.reEnumerationDelayMs;
        return reaction;
    }
    if (report.size() >= kCommandReportSize && report.at(0) == kCommandReportId)
        return commandReport(report);
    return {};
}

Reaction FirmwareModel::commandReport(const QByteArray &report)
{
    const std::uint32_t first = readLe32(report, 1);
    const std::uint8_t code = static_cast<std::uint8_t>(report.at(5));
    const std::uint32_t second = readLe32(report, 7);

    if (code == kWriteWord) {
        for (int i = 0; i < 4; ++i) {
            // Widened to 64 bits so that an address cannot wrap: 0xFFFFFFFF + 1 stays out of range
            // instead of hitting byte 0.
            const std::uint64_t address = std::uint64_t(first) + i;
            if (address < std::uint64_t(kMemorySize))
                ram[int(address)] = static_cast<char>((second >> (8 * i)) & 0xFF);
        }
        return {};
    }

    std::uint32_t word = 0;
    std::uint32_t value = code;
    if (code == kReadWord) {
        value = 0;
        // Highest address first, for a little-endian word. With first = 254, bytes 254 and 255
        // fill the low half and the high half is 0.
        for (int i = 3; i >= 0; --i) {
            const std::uint64_t address = std::uint64_t(first) + i;
            const std::uint8_t byte = address < std::uint64_t(kMemorySize) ? std::uint8_t(ram.at(int(address))) : 0;
            word = (word << 8) | byte;
        }
    } else if (code >= kFirstDone && code <= kLastDone) {
        value = kDone;
    } else if (code == kAdd) {
        value = first + second;
    }

    // The zero fill also supplies byte 6, which is not set below.
    QByteArray reply(kCommandReportSize, '\0');
    reply[0] = kCommandReportId;
    writeLe32(reply, 1, word);
    reply[5] = static_cast<char>(code);
    writeLe32(reply, 7, value);
    Reaction reaction;
    reaction.replies.append({reply, options.replyDelayMs});
    return reaction;
}

} // namespace emu
