/*
 * Builds outgoing reports byte by byte and picks one field out of a reply. commandReport and
 * replyField share the argument offsets, as a reply's fields lie where a command's arguments do.
 */
#include "hid_reports.h"

#include <switch_code.h>

#include <QtEndian>

namespace {

constexpr int kFirstArgOffset = 1;
constexpr int kCodeOffset = 5;
constexpr int kSecondArgOffset = 7;

} // namespace

QByteArray switchReport()
{
    QByteArray report;
    report.reserve(kSwitchReportSize);
    report.append(static_cast<char>(kSwitchReportId));
    report.append(kSwitchCode, 8);
    report.append('\0');
    return report;
}

QByteArray commandReport(std::uint8_t code, std::uint32_t first, std::uint32_t second)
{
    // Zero-filled, which gives byte 6 its value without a separate assignment.
    QByteArray report(kCommandReportSize, '\0');
    auto *bytes = reinterpret_cast<uchar *>(report.data());
    bytes[0] = kCommandReportId;
    qToLittleEndian<quint32>(first, bytes + kFirstArgOffset);
    bytes[kCodeOffset] = code;
    qToLittleEndian<quint32>(second, bytes + kSecondArgOffset);
    return report;
}

std::optional<std::uint32_t> replyField(const QByteArray &reply, ReplyField field)
{
    const int offset = field == ReplyField::Word ? kFirstArgOffset : kSecondArgOffset;
    // Word needs at least 5 bytes, Result all 11 (7 + 4).
    if (reply.size() < offset + 4)
        return std::nullopt;
    return qFromLittleEndian<quint32>(reply.constData() + offset);
}
