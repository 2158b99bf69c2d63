/*
 * Sends reports to one open device and decodes what comes back. The reads and numbered commands go
 * through exchange, which writes one command report, waits for one reply and takes a 32-bit field
 * from it; exchangeForValue and exchangeForDone turn that optional into a bool.
 * switchToBootLoader, writeWord and writeReport only write. All share one handle, which the
 * opening functions replace after closing the old one.
 */
#include "hid_channel.h"

#include "hid_reports.h"

#include <hidapi.h>

#include <array>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kReplyTimeout{500};
constexpr int kSerialNumberChars = 50;

} // namespace

bool hidInitialise()
{
    return hid_init() == 0;
}

HidChannel::~HidChannel()
{
    close();
}

bool HidChannel::open(std::uint16_t vendorId, std::uint16_t productId)
{
    close();
    device = hid_open(vendorId, productId, nullptr);
    return device != nullptr;
}

bool HidChannel::openPath(const QString &path)
{
    close();
    // Undoes the fromLocal8Bit in hidEnumerateDevices, so a listed path goes back to the library
    // in the encoding it came in.
    device = hid_open_path(path.toLocal8Bit().constData());
    return device != nullptr;
}

bool HidChannel::openRow(const QString &path, std::uint16_t vendorId, std::uint16_t productId)
{
    return path.isEmpty() ? open(vendorId, productId) : openPath(path);
}

bool HidChannel::switchToBootLoader()
{
    return device && write(switchReport());
}

void HidChannel::close()
{
    if (device)
        hid_close(device);
    // Null marks the channel as closed, so a second close, or the destructor after it, does not
    // close the same handle twice.
    device = nullptr;
}

QString HidChannel::serialNumber()
{
    if (!device)
        return QStringLiteral("HID NOT OPEN");
    std::array<wchar_t, kSerialNumberChars> buffer{};
    if (hid_get_serial_number_string(device, buffer.data(), buffer.size()) == -1)
        return QString();
    // The library may fill the buffer without a terminator when the string is long. fromWCharArray
    // stops only at a zero, so the last element is forced to one and at most 49 characters remain.
    buffer.back() = L'\0';
    return QString::fromWCharArray(buffer.data());
}

bool HidChannel::readWord(std::uint32_t address, std::uint32_t second, std::uint32_t *word)
{
    return exchangeForValue(kHidCmdReadWord, address, second, ReplyField::Word, word);
}

bool HidChannel::readText(std::uint32_t address, std::uint32_t words, QString *text)
{
    // Checked before the loop, because words sets how far buffer is written: 5 words fill its 20
    // bytes exactly.
    if (!device || words > kHidReadTextMaxWords)
        return false;

    std::array<char, 4 * kHidReadTextMaxWords> buffer{};
    // i counts bytes, not words: for words = 2 the loop reads address and address + 4.
    for (std::uint32_t i = 0; i < 4 * words; i += 4) {
        const std::optional<std::uint32_t> word = exchange(kHidCmdReadWord, address + i, 0, ReplyField::Word);
        if (!word)
            return false;
        // Lowest byte first: the word 0x64636261 becomes "abcd".
        for (int b = 0; b < 4; ++b)
            buffer[i + b] = static_cast<char>((*word >> (8 * b)) & 0xFF);
    }

    // qstrnlen stops at the buffer's end, so a text that fills all 20 bytes needs no terminator.
    if (text)
        *text = QString::fromUtf8(buffer.data(), static_cast<int>(qstrnlen(buffer.data(), buffer.size())));
    return true;
}

bool HidChannel::command21(std::uint32_t first, std::uint32_t second, std::uint32_t *value)
{
    return exchangeForValue(kHidCmd21, first, second, ReplyField::Result, value);
}

bool HidChannel::command31(std::uint32_t first, std::uint32_t second)
{
    return exchangeForDone(kHidCmd31, first, second);
}

bool HidChannel::command32()
{
    return exchangeForDone(kHidCmd32, 0, 0);
}

bool HidChannel::command33()
{
    return exchangeForDone(kHidCmd33, 0, 0);
}

bool HidChannel::command(std::uint32_t code, std::uint32_t first, std::uint32_t second, std::uint32_t *value)
{
    // Higher bits of code are dropped: 0x121 goes out as 0x21.
    return exchangeForValue(static_cast<std::uint8_t>(code & 0xFF), first, second, ReplyField::Result, value);
}

bool HidChannel::writeWord(std::uint32_t first, std::uint32_t second)
{
    return device && write(commandReport(kHidCmdWriteWord, first, second));
}

bool HidChannel::writeReport(const QByteArray &report)
{
    return device && write(report);
}

// Hands device to the library unchecked, so each caller tests it for null first.
bool HidChannel::write(const QByteArray &report)
{
    return hid_write(device, reinterpret_cast<const unsigned char *>(report.constData()),
                     static_cast<size_t>(report.size()))
        != -1;
}

std::optional<std::uint32_t> HidChannel::exchange(std::uint8_t code, std::uint32_t first, std::uint32_t second,
                                                  ReplyField field)
{
    if (!device)
        return std::nullopt;
    if (!write(commandReport(code, first, second)))
        return std::nullopt;

    // zeroed so that bytes a short reply did not fill are never read as anything
    std::array<unsigned char, kCommandReplySize> reply{};
    const int got = hid_read_timeout(device, reply.data(), reply.size(), int(kReplyTimeout.count()));
    // 0 is a timeout and a negative count an error; neither leaves a reply to decode.
    if (got <= 0)
        return std::nullopt;
    // Cut to the bytes received, not the buffer size, so that replyField can tell a short reply.
    return replyField(QByteArray(reinterpret_cast<const char *>(reply.data()), got), field);
}

bool HidChannel::exchangeForDone(std::uint8_t code, std::uint32_t first, std::uint32_t second)
{
    // An empty optional compares unequal to any number, so a failed exchange also gives false.
    return exchange(code, first, second, ReplyField::Result) == kHidStatusDone;
}

bool HidChannel::exchangeForValue(std::uint8_t code, std::uint32_t first, std::uint32_t second, ReplyField field,
                                  std::uint32_t *value)
{
    const std::optional<std::uint32_t> answer = exchange(code, first, second, field);
    if (!answer)
        return false;
    // A caller may pass null to ignore the answer; success is still reported.
    if (value)
        *value = *answer;
    return true;
}
