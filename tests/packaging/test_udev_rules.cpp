#include "hid/boot_port.h"
#include "hid/device_ids.h"
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Holds the udev rules file against the USB IDs the tool looks for, so that a changed ID
// cannot leave the devices out of reach unnoticed. Each case describes a device node the way
// udev sees it and applies the rules to it as udev matches them: a rule's assignments take
// effect when every one of its match keys holds.

namespace {

struct RuleKey
{
    QString name;   // e.g. SUBSYSTEM, ATTRS{idVendor}, TAG
    QString op;     // ==, !=, =, +=, -=, :=
    QString value;
};
using Rule = QVector<RuleKey>;
using DeviceProperties = QMap<QString, QString>;

// The rules of the file, one per logical line; a line udev could not parse fails the test
// rather than being skipped as udev would skip it.
QVector<Rule> readRules(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTest::qFail(qPrintable(QStringLiteral("cannot read %1").arg(path)), __FILE__, __LINE__);
        return {};
    }
    static const QRegularExpression keyPattern(
        QStringLiteral("\\G\\s*([A-Za-z_]+(?:\\{[^}]+\\})?)\\s*(==|!=|\\+=|-=|:=|=)\\s*\"([^\"]*)\"\\s*(,|$)"));

    QVector<Rule> rules;
    QString line;
    for (const QString &physical : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        line += physical;
        if (line.endsWith(QLatin1Char('\\'))) {
            line.chop(1);
            continue;
        }
        const QString text = line.trimmed();
        line.clear();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;

        Rule rule;
        int end = 0;
        auto it = keyPattern.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            rule.append({m.captured(1), m.captured(2), m.captured(3)});
            end = m.capturedEnd();
            if (m.captured(4).isEmpty())
                break;
        }
        if (end != text.size()) {
            QTest::qFail(qPrintable(QStringLiteral("unparsable rule: %1").arg(text)), __FILE__, __LINE__);
            return {};
        }
        rules.append(rule);
    }
    return rules;
}

// udev's patterns: shell globs, alternatives separated by |
bool patternMatches(const QString &pattern, const QString &value)
{
    for (const QString &alternative : pattern.split(QLatin1Char('|'))) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(alternative));
        if (re.match(value).hasMatch())
            return true;
    }
    return false;
}

bool ruleApplies(const Rule &rule, const DeviceProperties &device)
{
    for (const RuleKey &key : rule) {
        if (key.op != QLatin1String("==") && key.op != QLatin1String("!="))
            continue;
        const bool matches = device.contains(key.name) && patternMatches(key.value, device.value(key.name));
        if (matches != (key.op == QLatin1String("==")))
            return false;
    }
    return true;
}

struct Outcome
{
    QSet<QString> tags;
    QMap<QString, QString> env;
};

Outcome applyRules(const QVector<Rule> &rules, const DeviceProperties &device)
{
    Outcome outcome;
    for (const Rule &rule : rules) {
        if (!ruleApplies(rule, device))
            continue;
        for (const RuleKey &key : rule) {
            if (key.name == QLatin1String("TAG")) {
                if (key.op == QLatin1String("-="))
                    outcome.tags.remove(key.value);
                else if (key.op != QLatin1String("==") && key.op != QLatin1String("!="))
                    outcome.tags.insert(key.value);
            } else if (key.name.startsWith(QLatin1String("ENV{")) && key.op != QLatin1String("==")
                       && key.op != QLatin1String("!=")) {
                outcome.env.insert(key.name.mid(4).chopped(1), key.value);
            }
        }
    }
    return outcome;
}

// as sysfs spells idVendor and idProduct
QString sysfsId(std::uint16_t id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// the family's vendor ID as a first start writes it into the settings and the scan reads it
std::uint16_t homeVendorId()
{
    ScopedWorkingDir dir;
    ensureConfigFile();
    return vendorIdFromText(readConfigString(kKeyHomeVid)).value_or(0);
}

DeviceProperties usbDevice(const QString &subsystem, const QString &kernelName, std::uint16_t vendorId,
                           std::uint16_t productId)
{
    return {{QStringLiteral("ACTION"), QStringLiteral("add")},
            {QStringLiteral("SUBSYSTEM"), subsystem},
            {QStringLiteral("KERNEL"), kernelName},
            {QStringLiteral("ATTRS{idVendor}"), sysfsId(vendorId)},
            {QStringLiteral("ATTRS{idProduct}"), sysfsId(productId)}};
}

} // namespace

class TestUdevRules : public QObject
{
    Q_OBJECT

private slots:
    void grantsTheToolsDevices_data();
    void grantsTheToolsDevices();
    void sortsBeforeTheSeatRules();
};

void TestUdevRules::grantsTheToolsDevices_data()
{
    QTest::addColumn<DeviceProperties>("device");
    QTest::addColumn<bool>("userAccess");
    QTest::addColumn<bool>("modemManagerIgnores");

    const std::uint16_t homeVid = homeVendorId();
    QVERIFY2(homeVid != 0, "the default HomeVID does not read as a vendor ID");
    const std::uint16_t otherVid = 0x1234;

    QTest::newRow("family device in normal mode: its hidraw node")
        << usbDevice(QStringLiteral("hidraw"), QStringLiteral("hidraw3"), homeVid, 0x0001) << true << false;
    QTest::newRow("family device in boot mode: its CDC port")
        << usbDevice(QStringLiteral("tty"), QStringLiteral("ttyACM0"), kCdcVendorId, kCdcProductId) << true << true;
    QTest::newRow("another vendor's HID device stays closed")
        << usbDevice(QStringLiteral("hidraw"), QStringLiteral("hidraw3"), otherVid, 0x0001) << false << false;
    QTest::newRow("another product of the boot-mode vendor stays closed")
        << usbDevice(QStringLiteral("tty"), QStringLiteral("ttyACM0"), kCdcVendorId, kCdcProductId + 1) << false
        << false;
}

void TestUdevRules::grantsTheToolsDevices()
{
    QFETCH(DeviceProperties, device);
    QFETCH(bool, userAccess);
    QFETCH(bool, modemManagerIgnores);

    const QVector<Rule> rules = readRules(QStringLiteral(UDEV_RULES_FILE));
    QVERIFY(!rules.isEmpty());

    const Outcome outcome = applyRules(rules, device);
    QCOMPARE(outcome.tags.contains(QStringLiteral("uaccess")), userAccess);
    QCOMPARE(outcome.env.value(QStringLiteral("ID_MM_DEVICE_IGNORE")) == QLatin1String("1"), modemManagerIgnores);
}

// uaccess is acted on by 73-seat-late.rules, and udev reads all rules files in the lexical
// order of their names: a tag set in a file sorting later comes too late
void TestUdevRules::sortsBeforeTheSeatRules()
{
    const QString name = QFileInfo(QStringLiteral(UDEV_RULES_FILE)).fileName();
    QVERIFY2(name < QLatin1String("73-seat-late.rules"), qPrintable(name));
}

QTEST_GUILESS_MAIN(TestUdevRules)
#include "test_udev_rules.moc"
