/*
 * Turns positions and pattern entries into lists of number texts and compares them level by level.
 * parse and allows both go through split, which rejects malformed text, so matches sees only
 * checked parts and can compare them as strings.
 */
#include "port_pattern.h"

namespace {

constexpr int kMaxNumber = 255;
constexpr int kMaxPorts = 6;
const QString kAnyNumber = QStringLiteral("*");

// The round trip leaves one spelling per number: "+3" and "03" both convert to 3, which is written
// "3", so both fail. matches relies on this when it compares text.
bool isNumber(const QString &part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    // toInt takes signs and blanks: the kernel's names have neither, nor leading zeros
    return ok && value >= 1 && value <= kMaxNumber && part == QString::number(value);
}

// the bus number and the ports of a position, or what is wrong with it
QStringList split(const QString &position, bool wildcards, QString *problem)
{
    const QStringList halves = position.split(QLatin1Char('-'));
    if (halves.size() != 2) {
        *problem = QStringLiteral("expected the bus number, a dash and the ports, as in 1-1.3");
        return {};
    }
    // "1-1.3" becomes {"1", "1", "3"}. For "1-" the second part is empty and fails the number
    // check below.
    const QStringList parts = QStringList{halves.at(0)} + halves.at(1).split(QLatin1Char('.'));
    // The first part is the bus number, so it does not count as a port.
    if (parts.size() - 1 > kMaxPorts) {
        *problem = QStringLiteral("more than %1 ports in a row").arg(kMaxPorts);
        return {};
    }
    for (const QString &part : parts) {
        if (!isNumber(part) && !(wildcards && part == kAnyNumber)) {
            *problem = wildcards ? QStringLiteral("\"%1\" is neither a number from 1 to %2 nor *").arg(part).arg(kMaxNumber)
                                 : QStringLiteral("\"%1\" is not a number from 1 to %2").arg(part).arg(kMaxNumber);
            return {};
        }
    }
    return parts;
}

bool matches(const QStringList &pattern, const QStringList &parts)
{
    // Equal length is what holds a "*" to one level: {"1", "1", "*"} cannot match {"1", "1", "3",
    // "2"}.
    if (pattern.size() != parts.size())
        return false;
    for (int i = 0; i < parts.size(); ++i) {
        if (pattern.at(i) != kAnyNumber && pattern.at(i) != parts.at(i))
            return false;
    }
    return true;
}

} // namespace

PortPattern PortPattern::parse(const QStringList &setting)
{
    PortPattern pattern;
    const QString text = setting.join(QLatin1Char(','));
    // A blank setting is not an error; without this return the loop would report an empty entry.
    if (text.trimmed().isEmpty())
        return pattern;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            pattern.problems << QStringLiteral("an empty entry");
            continue;
        }
        QString problem;
        const QStringList parts = split(entry, true, &problem);
        // An empty list can only mean failure, since a good entry has at least a bus number and
        // one port.
        if (parts.isEmpty())
            pattern.problems << QStringLiteral("\"%1\": %2").arg(entry, problem);
        else
            pattern.entries << parts;
    }
    return pattern;
}

bool PortPattern::allows(const QString &position) const
{
    QString problem;
    // Wildcards are off here: a "*" is valid in an entry, not in a real position.
    const QStringList parts = split(position, false, &problem);
    if (parts.isEmpty())
        return false;
    for (const QStringList &entry : entries) {
        if (matches(entry, parts))
            return true;
    }
    return false;
}
