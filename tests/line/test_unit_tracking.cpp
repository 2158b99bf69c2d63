#include "hid/device_ids.h"
#include "line/come_back.h"
#include "line/repeat_choice.h"
#include "line/unit_tracking.h"

#include <QtTest>

// Which device on the bus is the unit just flashed, one to leave alone, or a new unit: the
// rule every front-end keeps through UnitTracker.

namespace {

// "fw:SN-1@1-1.3" is a unit in its firmware (a HID row), "boot:SN-1@1-1.3" its boot-mode
// port; "-" for no serial number
ListedDevice device(const QString &text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    const int at = text.indexOf(QLatin1Char('@'));
    ListedDevice listed;
    if (text.left(colon) == QLatin1String("fw"))
        listed.itemData = QVariant(packDeviceIds(0x7a3c, 1));
    const QString serial = text.mid(colon + 1, at - colon - 1);
    listed.serial = serial == QLatin1String("-") ? QString() : serial;
    listed.position = text.mid(at + 1);
    return listed;
}

UnitIdentity identity(const QString &text)
{
    const ListedDevice unit = device(text);
    return unitOf(unit);
}

} // namespace

class TestUnitTracking : public QObject
{
    Q_OBJECT

private slots:
    void sameUnit_data();
    void sameUnit();
    void unitNamedAndCounted_data();
    void unitNamedAndCounted();
    void unitStory_data();
    void unitStory();
    void repeatLoopPassesOverTheFlashedUnit();
};

// who counts as a unit held back: never one on another port; by serial number when both have
// one, else by position
void TestUnitTracking::sameUnit_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QStringList>("unitSerials");
    QTest::addColumn<QString>("unitPosition");
    QTest::addColumn<bool>("same");

    QTest::newRow("its firmware's serial") << "SN-1" << "1-1.3" << QStringList{"SN-1", "BL-1"} << "1-1.3" << true;
    QTest::newRow("its boot loader's serial, its position unknown")
        << "BL-1" << "1-2" << QStringList{"SN-1", "BL-1"} << "" << true;
    QTest::newRow("another serial on its port") << "SN-2" << "1-1.3" << QStringList{"SN-1"} << "1-1.3" << false;
    QTest::newRow("its serial on another port") << "SN-1" << "1-1.4" << QStringList{"SN-1"} << "1-1.3" << false;
    QTest::newRow("no serial, its port") << "" << "1-1.3" << QStringList{"SN-1"} << "1-1.3" << true;
    QTest::newRow("no serial, another port") << "" << "1-1.4" << QStringList() << "1-1.3" << false;
    QTest::newRow("unit without serial, a device with one on its port")
        << "SN-9" << "1-1.3" << QStringList() << "1-1.3" << true;
    QTest::newRow("nothing to tell by") << "" << "" << QStringList() << "" << false;
}

void TestUnitTracking::sameUnit()
{
    QFETCH(QString, serial);
    QFETCH(QString, position);
    QFETCH(QStringList, unitSerials);
    QFETCH(QString, unitPosition);
    QFETCH(bool, same);

    ListedDevice listed;
    listed.serial = serial;
    listed.position = position;
    QCOMPARE(isSameUnit(listed, unitOf(unitPosition, unitSerials)), same);
}

// a unit's name in records, factory messages and texts: its firmware's serial number, else the
// first it showed, else its position; and what a front-end counts it by, as isSameUnit tells
// units apart (two listed devices, written as in the stories below)
void TestUnitTracking::unitNamedAndCounted_data()
{
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QString>("firmwareSerial"); // "-": not seen in its firmware
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("seenToo");
    QTest::addColumn<bool>("countedOnce");

    QTest::newRow("its firmware's serial first") << QStringList{"BL-1", "SN-1"} << "SN-1" << "SN-1"
                                                 << "fw:SN-1@1-1.3" << "boot:SN-1@1-1.3" << true;
    QTest::newRow("its boot port's serial alone") << QStringList{"", "BL-1"} << "-" << "BL-1"
                                                  << "fw:BL-1@1-1.3" << "fw:BL-1@1-1.3" << true;
    QTest::newRow("no serial: its position") << QStringList{""} << "" << "1-1.3"
                                             << "fw:-@1-1.3" << "fw:-@1-1.4" << false;
    QTest::newRow("a serial shared on two ports: two units") << QStringList{"SN-X"} << "-" << "SN-X"
                                                             << "fw:SN-X@1-1.3" << "fw:SN-X@1-1.4" << false;
}

void TestUnitTracking::unitNamedAndCounted()
{
    QFETCH(QStringList, serials);
    QFETCH(QString, firmwareSerial);
    QFETCH(QString, name);
    QFETCH(QString, seen);
    QFETCH(QString, seenToo);
    QFETCH(bool, countedOnce);

    const std::optional<QString> firmware =
        firmwareSerial == QLatin1String("-") ? std::nullopt : std::optional<QString>(firmwareSerial);
    QCOMPARE(unitOf(QStringLiteral("1-1.3"), serials, firmware).name(), name);
    QCOMPARE(unitKey(unitOf(device(seen))) == unitKey(unitOf(device(seenToo))), countedOnce);
}

// Each row is what a front-end does and sees, step by step:
//   "flashed U"         the unit U has had its attempt (UnitTracker::hold), started as its boot port
//   "flashed fw:U [boot:S]"  ... started in its firmware, which reported U's serial number; its
//                       boot port reported S
//   "left alone U"      a unit in its firmware the front-end does not start (holdPresent)
//   "list D D ..."      a listing of the bus showing these devices (none: an empty listing)
//   "busy P list ..."   the same while an attempt runs at position P
//   "held D" / "new D"  the device is held back / is a new unit to start
void TestUnitTracking::unitStory_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("shared serial: taken off after it came back, the next one is new")
        << QStringList{"flashed SN-X@1-1.3", "list boot:SN-X@1-1.3", "list", "list fw:SN-X@1-1.3",
                       "held fw:SN-X@1-1.3", "list", "new fw:SN-X@1-1.3"};
    QTest::newRow("no serial: taken off after it came back, the next one is new")
        << QStringList{"flashed -@1-1.3", "list fw:-@1-1.3", "held fw:-@1-1.3", "list", "new fw:-@1-1.3"};
    QTest::newRow("the restart's gap between boot port and firmware is no leaving")
        << QStringList{"flashed SN-1@1-1.3", "list boot:SN-1@1-1.3", "list", "list", "held fw:SN-1@1-1.3",
                       "list fw:SN-1@1-1.3", "held fw:SN-1@1-1.3"};
    QTest::newRow("a failed unit staying in its boot loader stays held")
        << QStringList{"flashed SN-1@1-1.3", "list boot:SN-1@1-1.3", "list boot:SN-1@1-1.3",
                       "held boot:SN-1@1-1.3"};
    QTest::newRow("a unit with the same serial on the next port is another unit")
        << QStringList{"flashed SN-X@1-1.1", "list fw:SN-X@1-1.1 fw:SN-X@1-1.2", "held fw:SN-X@1-1.1",
                       "new fw:SN-X@1-1.2"};
    QTest::newRow("a unit left alone goes with the first listing without it")
        << QStringList{"left alone SN-1@1-1.3", "list fw:SN-1@1-1.3", "held fw:SN-1@1-1.3", "list",
                       "new fw:SN-1@1-1.3"};
    QTest::newRow("a unit whose attempt runs is never let go")
        << QStringList{"flashed SN-1@1-1.3", "list fw:SN-1@1-1.3", "busy 1-1.3 list", "held boot:SN-1@1-1.3"};
    QTest::newRow("flashed again after it came back: the restart's gap counts again")
        << QStringList{"left alone SN-1@1-1.3", "flashed SN-1@1-1.3", "list", "held fw:SN-1@1-1.3"};
    QTest::newRow("never back: a unit without serial number put in its place is new")
        << QStringList{"flashed fw:SN-1@1-1.3", "list", "list fw:-@1-1.3", "new fw:-@1-1.3"};
    QTest::newRow("never back: another serial number in its place is new at once")
        << QStringList{"flashed fw:SN-1@1-1.3", "list fw:SN-2@1-1.3", "new fw:SN-2@1-1.3"};
    QTest::newRow("its firmware has no serial number: it comes back by its position")
        << QStringList{"flashed fw:-@1-1.3 boot:BL-1", "list boot:BL-1@1-1.3", "list", "list fw:-@1-1.3",
                       "held fw:-@1-1.3"};
}

void TestUnitTracking::unitStory()
{
    QFETCH(QStringList, steps);
    UnitTracker units;
    for (const QString &step : steps) {
        QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QStringList busy;
        if (words.first() == QLatin1String("busy")) {
            busy << words.at(1);
            words = words.mid(2);
        }
        const QString verb = words.takeFirst();
        if (verb == QLatin1String("flashed") && words.first().startsWith(QLatin1String("fw:"))) {
            const ListedDevice started = device(words.first());
            QStringList serials{started.serial};
            if (words.size() > 1)
                serials << device(words.at(1) + QStringLiteral("@") + started.position).serial;
            units.hold(unitOf(started.position, serials, started.serial));
        } else if (verb == QLatin1String("flashed")) {
            units.hold(identity(QStringLiteral("boot:") + words.first()));
        } else if (verb == QLatin1String("left")) {
            units.holdPresent(identity(QStringLiteral("fw:") + words.last()));
        } else if (verb == QLatin1String("list")) {
            QList<ListedDevice> listed;
            for (const QString &word : words)
                listed << device(word);
            units.look(listed, busy);
        } else {
            QVERIFY2(verb == QLatin1String("held") || verb == QLatin1String("new"), qPrintable(step));
            QVERIFY2(units.isHeld(device(words.first())) == (verb == QLatin1String("held")), qPrintable(step));
        }
    }
}

// the window's repeat loop passes over the unit it has just flashed, starts the one beside
// it, and takes a device on the flashed unit's place for a new unit once it was seen gone
void TestUnitTracking::repeatLoopPassesOverTheFlashedUnit()
{
    const ListedDevice flashed = device(QStringLiteral("fw:SN-1@1-1.3"));
    const ListedDevice next = device(QStringLiteral("fw:SN-2@1-1.4"));
    const ListedDevice lingering = device(QStringLiteral("boot:SN-1@1-1.3"));
    const ListedDevice swapped = device(QStringLiteral("fw:SN-1@1-1.3"));

    RepeatChoice choice;
    QCOMPARE(choice.choose({flashed, next}, {0x7a3c}), 0);
    choice.unitFlashed(identity(QStringLiteral("boot:SN-1@1-1.3")));
    QCOMPARE(choice.choose({lingering}, {0x7a3c}), -1);
    QCOMPARE(choice.choose({}, {0x7a3c}), -1);
    QVERIFY(choice.holdsBack());
    QCOMPARE(choice.choose({flashed, next}, {0x7a3c}), 1);
    QCOMPARE(choice.choose({flashed}, {0x7a3c}), -1);
    // taken off, and another unit with the same serial number put there
    QCOMPARE(choice.choose({next}, {0x7a3c}), 0);
    QVERIFY(!choice.holdsBack());
    QCOMPARE(choice.choose({swapped}, {0x7a3c}), 0);
}

QTEST_APPLESS_MAIN(TestUnitTracking)
#include "test_unit_tracking.moc"
