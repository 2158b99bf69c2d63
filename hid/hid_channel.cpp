#include "hid_channel.h"

#include "hid_reports.h"

#include <hidapi.h>

#include <array>
#include <chrono>

namespace {

// the one device the channel holds; null when none is open
hid_device *openDevice = nullptr;

constexpr std::chrono::milliseconds kReplyTimeout{500};
constexpr int kSerialNumberChars = 50;

bool writeReport(const QByteArray &report)
{
    return hid_write(openDevice, reinterpret_cast<const unsigned char *>(report.constData()),
                     static_cast<size_t>(report.size()))
        != -1;
}

// one command report out, one reply in; the reply's field, or nothing on any failure
std::optional<std::uint32_t> exchange(std::uint8_t code, std::uint32_t first, std::uint32_t second,
                                      ReplyField field)
{
    if (!openDevice)
        return std::nullopt;
    if (!writeReport(commandReport(code, first, second)))
        return std::nullopt;

    // zeroed so that bytes a short reply did not fill are never read as anything
    std::array<unsigned char, kCommandReplySize> reply{};
    const int got = hid_read_timeout(openDevice, reply.data(), reply.size(), int(kReplyTimeout.count()));
    if (got <= 0)
        return std::nullopt;
    return replyField(QByteArray(reinterpret_cast<const char *>(reply.data()), got), field);
}

bool exchangeForDone(std::uint8_t code, std::uint32_t first, std::uint32_t second)
{
    return exchange(code, first, second, ReplyField::Result) == kHidStatusDone;
}

bool exchangeForValue(std::uint8_t code, std::uint32_t first, std::uint32_t second,
                      ReplyField field, std::uint32_t *value)
{
    const std::optional<std::uint32_t> answer = exchange(code, first, second, field);
    if (!answer)
        return false;
    if (value)
        *value = *answer;
    return true;
}

} // namespace

bool hidInitialise()
{
    return hid_init() == 0;
}

bool hidOpenDevice(std::uint16_t vendorId, std::uint16_t productId)
{
    hidCloseDevice();
    openDevice = hid_open(vendorId, productId, nullptr);
    return openDevice != nullptr;
}

bool hidSwitchToCdc()
{
    return openDevice && writeReport(switchReport());
}

void hidCloseDevice()
{
    hid_close(openDevice);
    openDevice = nullptr;
}

bool hidIsOpen()
{
    return openDevice != nullptr;
}

QString hidSerialNumber()
{
    if (!openDevice)
        return QStringLiteral("HID NOT OPEN");
    std::array<wchar_t, kSerialNumberChars> buffer{};
    if (hid_get_serial_number_string(openDevice, buffer.data(), buffer.size()) == -1)
        return QString();
    buffer.back() = L'\0';
    return QString::fromWCharArray(buffer.data());
}

bool hidReadWord(std::uint32_t address, std::uint32_t second, std::uint32_t *word)
{
    return exchangeForValue(kHidCmdReadWord, address, second, ReplyField::Word, word);
}

bool hidReadText(std::uint32_t address, std::uint32_t words, QString *text)
{
    if (!openDevice || words > kHidReadTextMaxWords)
        return false;

    std::array<char, 4 * kHidReadTextMaxWords> buffer{};
    for (std::uint32_t i = 0; i < 4 * words; i += 4) {
        const std::optional<std::uint32_t> word =
            exchange(kHidCmdReadWord, address + i, 0, ReplyField::Word);
        if (!word)
            return false;
        for (int b = 0; b < 4; ++b)
            buffer[i + b] = static_cast<char>((*word >> (8 * b)) & 0xFF);
    }

    if (text)
        *text = QString::fromUtf8(buffer.data(), static_cast<int>(qstrnlen(buffer.data(), buffer.size())));
    return true;
}

bool hidCommand21(std::uint32_t first, std::uint32_t second, std::uint32_t *value)
{
    return exchangeForValue(kHidCmd21, first, second, ReplyField::Result, value);
}

bool hidCommand31(std::uint32_t first, std::uint32_t second)
{
    return exchangeForDone(kHidCmd31, first, second);
}

bool hidCommand32()
{
    return exchangeForDone(kHidCmd32, 0, 0);
}

bool hidCommand33()
{
    return exchangeForDone(kHidCmd33, 0, 0);
}

bool hidCommand(std::uint32_t code, std::uint32_t first, std::uint32_t second, std::uint32_t *value)
{
    return exchangeForValue(static_cast<std::uint8_t>(code & 0xFF), first, second, ReplyField::Result, value);
}

bool hidWriteWord(std::uint32_t first, std::uint32_t second)
{
    return openDevice && writeReport(commandReport(kHidCmdWriteWord, first, second));
}

bool hidWriteReport(const QByteArray &report)
{
    return openDevice && writeReport(report);
}
