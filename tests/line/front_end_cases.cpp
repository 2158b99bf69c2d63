#include "front_end_cases.h"

#include "history/history_schema.h"
#include "line/unit_tracking.h"
#include "release/release_fixture.h"
#include "settings/settings.h"
#include "support/history_fixture.h"
#include "upgrade/attempt_driver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

constexpr int kVerdictTimeoutMs = 60000;
// how long a unit that is not to be started is watched
constexpr int kNotStartedMs = 2500;

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// the release refusal among what a front-end said, as the window words it
QString refusalIn(const QStringList &texts)
{
    static const QRegularExpression refusal(QStringLiteral("image not released: [a-z ]*[a-z]"));
    for (const QString &text : texts) {
        const QRegularExpressionMatch match = refusal.match(text);
        if (match.hasMatch())
            return match.captured();
    }
    return QString();
}

FrontEndCase gated(const QStringList &settingsGate, bool listed)
{
    FrontEndCase row;
    row.settingsGate = settingsGate;
    row.onSettingsList = listed;
    return row;
}

FrontEndCase optionsGated(bool onSettingsList, bool onOptionsList, const QStringList &settingsGate = {})
{
    FrontEndCase row = gated(settingsGate, onSettingsList);
    row.optionsGate = true;
    row.onOptionsList = onOptionsList;
    return row;
}

FrontEndCase scene(LineScene scene, const QStringList &settingsGate = {})
{
    FrontEndCase row = gated(settingsGate, true);
    row.scene = scene;
    return row;
}

FrontEndCase starts(FrontEndCase row, int blocks)
{
    row.starts = true;
    row.blocks = blocks;
    return row;
}

FrontEndCase refused(FrontEndCase row, const QString &refusal = {})
{
    row.starts = false;
    row.refusal = refusal;
    return row;
}

} // namespace

void addFrontEndRows()
{
    QTest::addColumn<FrontEndCase>("row");
    const QStringList gate{QStringLiteral("ReleaseList"), QStringLiteral("ReleaseKeys")};
    const QString notListed = QStringLiteral("image not released: not listed");
    // the 6000-byte image is 6 blocks as it is, 256 filled to its region
    FrontEndCase erased;
    erased.allErase = true;

    QTest::newRow("no gate, all erase off: the file as it is") << starts(FrontEndCase(), 6);
    QTest::newRow("no gate, all erase on: the file filled to its region") << starts(erased, 256);
    QTest::newRow("gate in the settings: a listed image") << starts(gated(gate, true), 6);
    QTest::newRow("gate in the settings: an unlisted image") << refused(gated(gate, false), notListed);
    QTest::newRow("ReleaseList alone in the settings")
        << refused(gated({QStringLiteral("ReleaseList")}, true), QStringLiteral("image not released: release keys missing"));
    QTest::newRow("ReleaseKeys alone in the settings")
        << refused(gated({QStringLiteral("ReleaseKeys")}, true), QStringLiteral("image not released: release list unreadable"));
    QTest::newRow("gate in the options only: a listed image") << starts(optionsGated(false, true), 6);
    QTest::newRow("gate in the options only: an unlisted image") << refused(optionsGated(true, false), notListed);
    QTest::newRow("both gates: an option narrows the settings") << refused(optionsGated(true, false, gate), notListed);
    QTest::newRow("both gates: an option cannot widen the settings")
        << refused(optionsGated(false, true, gate), notListed);
    QTest::newRow("both gates let it through") << starts(optionsGated(true, true, gate), 6);
    QTest::newRow("a key removed between two units")
        << refused(scene(LineScene::KeyRemoved, gate), QStringLiteral("image not released: release keys missing"));
    QTest::newRow("a port not allowed") << refused(scene(LineScene::PortNotAllowed));
    QTest::newRow("the unit just flashed stays on the bus") << refused(scene(LineScene::UnitStays));
    QTest::newRow("a fast swap, units sharing a serial number") << starts(scene(LineScene::SwapSharedSerial), 6);
    QTest::newRow("a fast swap, units without a serial number") << starts(scene(LineScene::SwapNoSerial), 6);
    QTest::newRow("a unit that passed before a restart stays on its port") << refused(scene(LineScene::PassedBefore));
}

FrontEndBench::FrontEndBench(const FrontEndCase &row) : row(row)
{
    image = makeImage(6000, false, emu::kDefaultChipModel);
    imagePath = writeImage(QStringLiteral("image.bin"), image);
    const QByteArray other = makeImage(5000, false, emu::kDefaultChipModel);
    if (!QDir().mkpath(QStringLiteral("line")) || !QDir().mkpath(QStringLiteral("own")))
        qFatal("cannot make the release folders");
    ReleaseFixture line(dir.filePath(QStringLiteral("line")));
    line.release({row.onSettingsList ? image : other});
    keysFolder = line.keysDir();
    if (row.settingsGate.contains(kKeyReleaseList))
        settings.insert(kKeyReleaseList, line.listPath());
    if (row.settingsGate.contains(kKeyReleaseKeys))
        settings.insert(kKeyReleaseKeys, line.keysDir());
    if (row.optionsGate) {
        ReleaseFixture own(dir.filePath(QStringLiteral("own")));
        own.release({row.onOptionsList ? image : other}, QStringLiteral("LD-A1 own"));
        optionsList = own.listPath();
        optionsKeys = own.keysDir();
    }
    settings.insert(kKeyAllErase, row.allErase ? QStringLiteral("true") : QStringLiteral("false"));
    settings.insert(kKeyFastLine, QStringLiteral("true"));
    if (usb.isActive())
        hub = usb.bus().addHub(2);
}

QString FrontEndBench::position(int hubPort) const
{
    return QStringLiteral("1-%1.%2").arg(hub).arg(hubPort);
}

void checkFrontEndCase(FrontEnd &frontEnd, FrontEndBench &bench)
{
    const FrontEndCase &row = bench.row;
    EmulatedLine &usb = bench.line();
    const QString serial = row.scene == LineScene::SwapNoSerial ? QString() : QStringLiteral("SN-LINE");
    const auto first = usb.plug(quickFamilyDevice(serial), bench.hub, 1);
    QVERIFY(first);
    frontEnd.start(bench);

    std::shared_ptr<emu::FamilyDevice> unit = first;
    int reportsBefore = 0;
    int watchMs = kNotStartedMs;
    if (row.scene != LineScene::OneUnit && row.scene != LineScene::PortNotAllowed) {
        QTRY_COMPARE_WITH_TIMEOUT(frontEnd.verdicts(), 1, kVerdictTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*first), emu::Mode::Firmware, 10000);
        // every front-end has seen it back in its firmware
        QTest::qWait(1500);
        switch (row.scene) {
        case LineScene::KeyRemoved:
            QVERIFY(QDir(bench.keysFolder).removeRecursively());
            unit = usb.plug(quickFamilyDevice(QStringLiteral("SN-NEXT")), bench.hub, 2);
            break;
        case LineScene::UnitStays:
            reportsBefore = 1;
            // longer than a unit that has come back is ever held for a restart
            watchMs = int(UnitTracker::kComeBackGrace.count()) + 1500;
            break;
        case LineScene::SwapSharedSerial:
        case LineScene::SwapNoSerial:
            usb.bus().unplug(first.get());
            QTest::qWait(600);
            unit = usb.plug(quickFamilyDevice(serial), bench.hub, 1);
            break;
        case LineScene::PassedBefore:
            // the front-end starts again over the history it keeps
            frontEnd.stop();
            frontEnd.start(bench);
            reportsBefore = 1;
            break;
        case LineScene::OneUnit:
        case LineScene::PortNotAllowed:
            break;
        }
        QVERIFY(unit);
    }

    // the unit in question's verdict; or the refusal, if one is due, and then a watch in which
    // it must not start
    const int verdictsBefore = frontEnd.verdicts();
    if (row.starts) {
        QTRY_VERIFY_WITH_TIMEOUT(frontEnd.verdicts() > verdictsBefore, kVerdictTimeoutMs);
    } else {
        if (!row.refusal.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!refusalIn(frontEnd.texts()).isEmpty(), kVerdictTimeoutMs);
        QTest::qWait(watchMs);
    }

    FrontEndDecision decision;
    decision.started = unit->hidReports().size() > reportsBefore;
    decision.refusal = refusalIn(frontEnd.texts());
    const QList<AttemptRecord> records = HistoryFixture(kHistoryFileName).records();
    if (decision.started && !records.isEmpty()) {
        decision.blocks = records.last().blockTotal;
        decision.imageSha256 = records.last().imageSha256;
        decision.sentSha256 = records.last().sentSha256;
    }
    frontEnd.stop();

    QCOMPARE(decision.started, row.starts);
    QCOMPARE(decision.refusal, row.refusal);
    if (!row.starts)
        return;
    QCOMPARE(decision.blocks, row.blocks);
    QCOMPARE(decision.imageSha256, sha256Of(bench.image));
    QCOMPARE(decision.sentSha256, sha256Of(loadedImage(bench.image, row.allErase)));
    QCOMPARE(unit->flash(), flashWith(bench.image));
}
