/*
 * Builds a table of test rows, prepares the files, settings and emulated hub that one row needs,
 * then drives a front-end through it and compares what happened with the row. Small builder
 * functions compose a row, and an outer call sets the decision expected of it. The bench turns the
 * row into an image, signed release lists and factory settings before the front-end starts, since
 * the front-end is set up from them. The check then plays the scene on the hub, waits for a
 * verdict or watches for an unwanted start, and gathers evidence from the device, the texts and
 * the history. That evidence is read before the front-end is stopped, and the final comparisons
 * come after the stop.
 */
#include "front_end_cases.h"

#include "factory/factory_settings.h"
#include "factory/factory_spool.h"
#include "history/history_schema.h"
#include "line/unit_tracking.h"
#include "release/release_fixture.h"
#include "settings/settings.h"
#include "support/history_fixture.h"
#include "upgrade/attempt_driver.h"
#include "upgrade/protocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Bounds the waits for a verdict and for an expected refusal, and also serves as the upper limit
// on the duration in a refusal's record.
constexpr int kVerdictTimeoutMs = 60000;
// how long a unit that is not to be started is watched
constexpr int kNotStartedMs = 2500;

// Gives lower-case hex, so the result compares directly with the digests kept as text in the
// attempt records.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The refusal among what a front-end said: `expected` when it said that, else the first it
// said, a release refusal as the window words it or a factory link's set-up problem. Paths
// within the working directory are read relative to it.
QString refusalIn(const QStringList &texts, const QString &expected)
{
    // The release alternative takes lower-case letters and spaces and must end on a letter, so
    // "image not released: not listed (x)" yields "image not released: not listed". The other
    // alternatives run to the end of the line, because their details hold paths, digits and
    // punctuation.
    static const QRegularExpression refusal(
        QStringLiteral("image not released: [a-z ]*[a-z]|(factory credentials|factory spool|the factory broker) "
                       ".*|refused by the factory: .*"));
    const QString here = QDir::currentPath() + QLatin1Char('/');
    QString first;
    for (QString text : texts) {
        text.remove(here);
        // The expected text wins even if another refusal was said earlier. With nothing expected
        // this test is skipped, so whatever refusal the pattern finds is returned and makes the
        // caller's comparison with an empty string fail.
        if (!expected.isEmpty() && text.contains(expected))
            return expected;
        const QRegularExpressionMatch match = refusal.match(text);
        if (first.isEmpty() && match.hasMatch())
            first = match.captured();
    }
    return first;
}

// The keys named here decide what goes into the settings; `listed` decides what the list holds.
// The two are independent, so a row can have the image listed while the settings don't mention the
// list.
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

// A row without `unitCheck` gets a link that has no validate or request queue, which is what the
// rows named "messages only" use.
FrontEndCase linked(FactorySetUp setUp, bool unitCheck = true)
{
    FrontEndCase row;
    row.factory = setUp;
    row.unitCheck = unitCheck;
    return row;
}

FrontEndCase replaced(const QString &serial, int afterMs)
{
    FrontEndCase row = scene(LineScene::Replaced);
    row.replacement = serial;
    row.replaceAfterMs = afterMs;
    return row;
}

// The image stays on the settings' list by default, so the release gate passes and the refusal has
// to come from the factory. The gate is still needed: it gives the record a release label and a
// list digest to check.
FrontEndCase gatedAndLinked(FactorySetUp setUp)
{
    FrontEndCase row = linked(setUp);
    row.settingsGate = QStringList{QStringLiteral("ReleaseList"), QStringLiteral("ReleaseKeys")};
    return row;
}

// Wraps a row already marked as refused. It adds the check of the history record and leaves the
// expected decision as it is.
FrontEndCase recorded(FrontEndCase row)
{
    row.refusalRecorded = true;
    return row;
}

// a unit that reports another chip model than the image's: its attempt fails at the check
FrontEndCase reportsChipModel(const QByteArray &model, const QString &shownLabel)
{
    // The default scene and an open gate remain, so the attempt gets as far as comparing chip
    // models. Such a row still counts as started, and its check ends at the failed step instead of
    // looking at the flash.
    FrontEndCase row;
    row.unitChipModel = model;
    row.shownStepLabel = shownLabel;
    return row;
}

FrontEndCase starts(FrontEndCase row, int blocks)
{
    row.starts = true;
    row.blocks = blocks;
    return row;
}

// An empty refusal is a demand too: the unit must not start, and no text may contain a refusal.
FrontEndCase refused(FrontEndCase row, const QString &refusal = {})
{
    row.starts = false;
    row.refusal = refusal;
    return row;
}

// the record of a refused unit, the same from every front-end: its times span the wait for
// the factory's answer (1 s, which Qt's coarse timer may end up to 5 % early)
void checkRefusalRecord(const RecordedUnit &unit, const FrontEndBench &bench)
{
    const AttemptRecord &record = unit.record;
    QCOMPARE(record.result, kResultRefused);
    QCOMPARE(record.statusMessage, bench.row.refusal);
    QCOMPARE(record.deviceSerial, QStringLiteral("SN-LINE"));
    QCOMPARE(record.position, unit.position);
    // -1 stands for no failed step, as the unit was turned away before its attempt reached one.
    QCOMPARE(record.failedStep, -1);
    QCOMPARE(record.imageSha256, sha256Of(bench.image));
    QCOMPARE(record.blockTotal, bench.row.allErase ? 256 : 6);
    // This is the label on the settings' list. The command line's list is released as "LD-A1 own",
    // so the two cannot be confused.
    QCOMPARE(record.releaseLabel, QStringLiteral("LD-A1 2.4.0"));
    QVERIFY(!record.releaseListSha256.isEmpty());
    QVERIFY(record.startedUtc.isValid() && record.endedUtc.isValid());
    // The duration has to equal the difference of the two stored times exactly, so all three must
    // come from the same pair of readings.
    QCOMPARE(record.durationMs, record.startedUtc.msecsTo(record.endedUtc));
    // 1 s less 5 % is 950 ms, so a lower limit of 900 leaves some slack and still fails a record
    // whose start was taken after the wait.
    QVERIFY2(record.durationMs >= 900 && record.durationMs < kVerdictTimeoutMs,
             qPrintable(QStringLiteral("started %1, ended %2")
                            .arg(record.startedUtc.toString(Qt::ISODateWithMs),
                                 record.endedUtc.toString(Qt::ISODateWithMs))));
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
    // One key of the pair is enough to ask for the gate. The image is on the list here, yet a
    // half-configured gate must refuse and must not count as no gate; the next row does the same
    // with the other key.
    QTest::newRow("ReleaseList alone in the settings")
        << refused(gated({QStringLiteral("ReleaseList")}, true), QStringLiteral("image not released: release keys missing"));
    QTest::newRow("ReleaseKeys alone in the settings")
        << refused(gated({QStringLiteral("ReleaseKeys")}, true), QStringLiteral("image not released: release list unreadable"));
    QTest::newRow("gate in the options only: a listed image") << starts(optionsGated(false, true), 6);
    // The settings' list does hold the image, but its path is not in the settings, so the command
    // line's list decides alone.
    QTest::newRow("gate in the options only: an unlisted image") << refused(optionsGated(true, false), notListed);
    QTest::newRow("both gates: an option narrows the settings") << refused(optionsGated(true, false, gate), notListed);
    QTest::newRow("both gates: an option cannot widen the settings")
        << refused(optionsGated(false, true, gate), notListed);
    // Completes the combinations of two gates: with both set, the image must be on both lists, and
    // being on one of them is not enough.
    QTest::newRow("both gates let it through") << starts(optionsGated(true, true, gate), 6);
    QTest::newRow("a key removed between two units")
        << refused(scene(LineScene::KeyRemoved, gate), QStringLiteral("image not released: release keys missing"));
    // No refusal text is given here, so the front-end must leave the unit alone without saying a
    // refusal. The rows for a unit that stays on its port expect the same silence.
    QTest::newRow("a port not allowed") << refused(scene(LineScene::PortNotAllowed));
    QTest::newRow("the unit just flashed stays on the bus") << refused(scene(LineScene::UnitStays));
    QTest::newRow("a fast swap, units sharing a serial number") << starts(scene(LineScene::SwapSharedSerial), 6);
    QTest::newRow("a fast swap, units without a serial number") << starts(scene(LineScene::SwapNoSerial), 6);
    QTest::newRow("a unit that passed before a restart stays on its port") << refused(scene(LineScene::PassedBefore));
    // a pass is only the unit's own: what is put in the place of a unit that never came back is
    // a new unit
    QTest::newRow("never restarted, a unit without serial number in its place after 1.1 s")
        << starts(replaced(QString(), 1100), 6);
    QTest::newRow("never restarted, another serial number in its place after 3 s")
        << starts(replaced(QStringLiteral("SN-NEXT"), 3000), 6);
    // every started unit's record names its boot port; this one's is known from the start
    QTest::newRow("a unit put on in its boot loader: its port in the record")
        << starts(scene(LineScene::InBootLoader), 6);
    // what a unit sends reaches the screen as text for people, never as markup or control characters
    QTest::newRow("a chip model with control characters and markup")
        << starts(reportsChipModel(QByteArray("<b>\x1b[2J\x07", 8),
                                   QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   <b>\uFFFD[2J\uFFFD")),
                  6);

    // a factory link asked for and not to be had: nothing is flashed, and the front-end says why
    const QString credentials = QStringLiteral("factory credentials credentials refused: ");
    const QString spool = QStringLiteral("factory spool %1 ").arg(kFactorySpoolFile);
    // With no unit check nothing waits for the factory's answer, so an absent broker must not hold
    // up the line. The same broker with a unit check leads to a refusal further down.
    QTest::newRow("factory link, its broker away, messages only: flashed, the messages spooled")
        << starts(linked(FactorySetUp::BrokerAway, false), 6);
    QTest::newRow("unit check, credentials missing")
        << refused(linked(FactorySetUp::CredentialsMissing), credentials + QStringLiteral("cannot be read"));
    QTest::newRow("unit check, credentials readable by others")
        << refused(linked(FactorySetUp::CredentialsOpen),
                   credentials + QStringLiteral("others may read it (mode 644; make it 600)"));
    QTest::newRow("unit check, credentials a folder")
        << refused(linked(FactorySetUp::CredentialsFolder), credentials + QStringLiteral("not a regular file"));
    QTest::newRow("unit check, spool damaged")
        << refused(linked(FactorySetUp::SpoolDamaged), spool + QStringLiteral("is damaged or no spool: file is not a database"));
    QTest::newRow("unit check, spool read-only")
        << refused(linked(FactorySetUp::SpoolReadOnly),
                   spool + QStringLiteral("cannot be written: attempt to write a readonly database"));
    QTest::newRow("unit check, spool a folder")
        << refused(linked(FactorySetUp::SpoolFolder), spool + QStringLiteral("is a folder, not a file"));
    QTest::newRow("unit check, broker address malformed")
        << refused(linked(FactorySetUp::BrokerMalformed),
                   QStringLiteral("the factory broker amqp//127.0.0.1:1 is no amqp:// or amqps:// address"));
    // no answer from the factory: refused, and recorded alike by every front-end, with the
    // release the image was checked against
    QTest::newRow("unit check, the factory silent: refused and recorded")
        << recorded(refused(gatedAndLinked(FactorySetUp::BrokerAway),
                            QStringLiteral("refused by the factory: no answer from the factory in 1 s, refused")));
    // A damaged spool stops the line even without a unit check, unlike an absent broker, whose
    // messages can still be kept in the spool.
    QTest::newRow("messages only, spool damaged")
        << refused(linked(FactorySetUp::SpoolDamaged, false),
                   spool + QStringLiteral("is damaged or no spool: file is not a database"));
}

// Everything is made inside the row's own working directory, and relative names such as "line" and
// "image.bin" depend on that. The settings are complete when this returns, ready for the
// front-end's start.
FrontEndBench::FrontEndBench(const FrontEndCase &row) : row(row)
{
    image = makeImage(6000, false, emu::kDefaultChipModel);
    imagePath = writeImage(QStringLiteral("image.bin"), image);
    // A list without the image is still a properly signed list that holds this other one. The
    // refusal is therefore "not listed" and not a complaint about the list or its keys.
    const QByteArray other = makeImage(5000, false, emu::kDefaultChipModel);
    if (!QDir().mkpath(QStringLiteral("line")) || !QDir().mkpath(QStringLiteral("own")))
        qFatal("cannot make the release folders");
    ReleaseFixture line(dir.filePath(QStringLiteral("line")));
    line.release({row.onSettingsList ? image : other});
    keysFolder = line.keysDir();
    // The list and keys are made for every row, but their paths reach the settings only when the
    // row names them. This is how a row gets half a gate or none.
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
    if (row.factory != FactorySetUp::None)
        setUpFactory();
    // Without an active bus `hub` stays 0. The test slot checks the bus before it runs the case,
    // so the units are plugged into a real hub number.
    if (usb.isActive())
        hub = usb.bus().addHub(2);
}

// Breaks one thing at a time: a row about the spool gets sound credentials, and a row about the
// credentials gets no prepared spool. The refusal can then be traced to the fault the row names.
void FrontEndBench::setUpFactory()
{
    // nothing listens on port 1
    settings.insert(kKeyFactoryBroker, row.factory == FactorySetUp::BrokerMalformed
                                           ? QStringLiteral("amqp//127.0.0.1:1")
                                           : QStringLiteral("amqp://127.0.0.1:1"));
    settings.insert(kKeyFactoryTarget, QStringLiteral("/queue/line-test"));
    settings.insert(kKeyFactoryHandle, QStringLiteral("line.test.front-end"));
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    settings.insert(kKeyFactoryCredentials, credentials);
    // These three keys make the unit check. The one second set here is the wait that the duration
    // in a refusal's record is measured against.
    if (row.unitCheck) {
        settings.insert(kKeyFactoryRequests, QStringLiteral("/queue/line-test-requests"));
        settings.insert(kKeyFactoryValidate, QStringLiteral("/queue/line-test-validate"));
        settings.insert(kKeyFactoryValidateSeconds, QStringLiteral("1"));
    }
    // Three outcomes share this path: a folder in the file's place, nothing at all, or a regular
    // file. The file is written for the spool and broker cases as well, so that their credentials
    // are not what gets refused.
    if (row.factory == FactorySetUp::CredentialsFolder) {
        QDir().mkdir(credentials);
    } else if (row.factory != FactorySetUp::CredentialsMissing) {
        QFile file(credentials);
        if (!file.open(QIODevice::WriteOnly) || file.write("line\nnot-used\n") < 0)
            qFatal("cannot write the credentials");
        // Owner read and write plus read for group and others is mode 644, the mode quoted in the
        // expected refusal; the other case is 600.
        file.setPermissions(row.factory == FactorySetUp::CredentialsOpen
                                ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                                : QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString spool = dir.filePath(kFactorySpoolFile);
    if (row.factory == FactorySetUp::SpoolFolder) {
        QDir().mkdir(spool);
    } else if (row.factory == FactorySetUp::SpoolDamaged) {
        // 2048 bytes of 'x' have a file's size but not the header SQLite looks for, hence "file is
        // not a database" in the expected text.
        QFile file(spool);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(2048, 'x')) < 0)
            qFatal("cannot write the damaged spool");
    } else if (row.factory == FactorySetUp::SpoolReadOnly) {
        // The spool must exist with content before it is made read-only. The temporary object is
        // destroyed at the end of this statement, so it no longer holds the file when the next
        // line changes it.
        FactorySpool(spool).append("kept from an earlier run");
        // Held by the bench, so the file stays read-only for as long as the row runs.
        readOnlySpool = std::make_unique<ReadOnlyFile>(spool);
    }
}

// Concerns the read-only spool alone, the one set-up step that may be impossible where the test
// runs. The test slot skips the row if this is not empty; other failures here end the run through
// qFatal.
QString FrontEndBench::setUpProblem() const
{
    return readOnlySpool ? readOnlySpool->problem() : QString();
}

// Follows the form bus, hub port, unit port: hub 3 and port 1 give "1-3.1".
QString FrontEndBench::position(int hubPort) const
{
    return QStringLiteral("1-%1.%2").arg(hub).arg(hubPort);
}

// Plays the row in three stages: bring the line to the moment in question, wait for or rule out a
// start, then compare. `unit` points to the device being decided about, which the scene may
// replace along the way. The counts taken before that moment keep the first unit's flash from
// being taken for the second's.
void checkFrontEndCase(FrontEnd &frontEnd, FrontEndBench &bench)
{
    const FrontEndCase &row = bench.row;
    EmulatedLine &usb = bench.line();
    const QString serial = row.scene == LineScene::SwapNoSerial ? QString() : QStringLiteral("SN-LINE");
    emu::FamilyDeviceOptions firstUnit = quickFamilyDevice(serial);
    // The emulated device leaves the bus instead of returning in its firmware, which gives the
    // unit that never restarts.
    if (row.scene == LineScene::Replaced)
        firstUnit.bootLoader.afterReset = emu::AfterReset::LeaveTheBus;
    if (row.scene == LineScene::InBootLoader)
        firstUnit.initialMode = emu::Mode::BootLoader;
    if (!row.unitChipModel.isEmpty())
        firstUnit.bootLoader.chipModel = row.unitChipModel;
    // Plugged before the front-end starts, so the front-end finds this unit already there and does
    // not see it arrive.
    const auto first = usb.plug(firstUnit, bench.hub, 1);
    QVERIFY(first);
    frontEnd.start(bench);

    std::shared_ptr<emu::FamilyDevice> unit = first;
    // Counts the switch reports `unit` has already had. It becomes 1 where the same device is
    // judged a second time, so one report there means no new start; a newly plugged device begins
    // at 0.
    int reportsBefore = 0;
    int watchMs = kNotStartedMs;
    // the flashed unit's verdict, given before the one in question
    int verdictsBefore = 0;
    if (row.scene == LineScene::Replaced) {
        // The replacement delay runs from the moment the device is gone, not from the start of its
        // flashing.
        QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*first), emu::Mode::Gone, kVerdictTimeoutMs);
        QTest::qWait(row.replaceAfterMs);
        unit = usb.plug(quickFamilyDevice(row.replacement), bench.hub, 1);
        QVERIFY(unit);
        // the station gives the flashed unit's verdict only once it has seen what took its place
        verdictsBefore = 1;
    } else if (row.scene != LineScene::OneUnit && row.scene != LineScene::PortNotAllowed
               && row.scene != LineScene::InBootLoader) {
        // In the remaining scenes the first unit must be finished and back in its firmware before
        // anything changes; otherwise the scene would disturb an attempt still in progress.
        QTRY_COMPARE_WITH_TIMEOUT(frontEnd.verdicts(), 1, kVerdictTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*first), emu::Mode::Firmware, 10000);
        // every front-end has seen it back in its firmware
        QTest::qWait(1500);
        switch (row.scene) {
        case LineScene::KeyRemoved:
            // Removed before the next unit is plugged, so keys that were good for the first unit
            // must be looked at again for the second. A front-end that kept its earlier answer
            // would start it.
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
            // The same port is empty for 0.6 s. With a shared serial number or none, that gap is
            // what tells the new unit from the one that passed.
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
        // These scenes do not enter this branch; they are listed so that the switch names all the
        // enumerators.
        case LineScene::OneUnit:
        case LineScene::PortNotAllowed:
        case LineScene::Replaced:
        case LineScene::InBootLoader:
            break;
        }
        QVERIFY(unit);
        verdictsBefore = frontEnd.verdicts();
    }

    // the unit in question's verdict; or the refusal, if one is due, and then a watch in which
    // it must not start
    if (row.starts) {
        QTRY_VERIFY_WITH_TIMEOUT(frontEnd.verdicts() > verdictsBefore, kVerdictTimeoutMs);
    } else {
        // The refusal is awaited first and the watch follows in full, so a start that comes after
        // the refusal was said is caught too.
        if (!row.refusal.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!refusalIn(frontEnd.texts(), row.refusal).isEmpty(), kVerdictTimeoutMs);
        // That something does not happen can be shown only by waiting, so a row that expects no
        // start takes at least this long.
        QTest::qWait(watchMs);
    }

    FrontEndDecision decision;
    // a unit in its boot loader is started without a switch report
    decision.started = row.scene == LineScene::InBootLoader ? !unit->bootMessages().isEmpty()
                                                            : unit->hidReports().size() > reportsBefore;
    decision.refusal = refusalIn(frontEnd.texts(), row.refusal);
    const QStringList stepLabels = frontEnd.stepLabels();
    const QStringList said = frontEnd.texts() + stepLabels;
    const QList<AttemptRecord> records = HistoryFixture(kHistoryFileName).records();
    RecordedUnit recorded;
    recorded.record = records.isEmpty() ? AttemptRecord() : records.last();
    // Port name and position are asked of the bus while the unit is still plugged, to be compared
    // with what the history wrote down.
    recorded.portName = usb.portName(*unit);
    recorded.position = usb.bus().position(unit.get());
    // Without a start the newest record may belong to an earlier unit, so its blocks and digests
    // are left out of the decision.
    if (decision.started && !records.isEmpty()) {
        decision.blocks = records.last().blockTotal;
        decision.imageSha256 = records.last().imageSha256;
        decision.sentSha256 = records.last().sentSha256;
    }
    // A failed comparison returns from this function at once, so the front-end is stopped before
    // the first of those below.
    frontEnd.stop();

    QCOMPARE(decision.started, row.starts);
    // Applies to started rows as well: their expected refusal is empty, so a refusal said along
    // the way fails the row.
    QCOMPARE(decision.refusal, row.refusal);
    // Has to come before the return for units that did not start, since a recorded refusal is one
    // of those.
    if (row.refusalRecorded)
        checkRefusalRecord(recorded, bench);
    if (!row.starts)
        return;
    QCOMPARE(recorded.record.portName, recorded.portName);
    QCOMPARE(decision.blocks, row.blocks);
    // The image digest is that of the file as it is, even with all erase on. The next comparison
    // covers the bytes sent, which then include the filling.
    QCOMPARE(decision.imageSha256, sha256Of(bench.image));
    QCOMPARE(decision.sentSha256, sha256Of(loadedImage(bench.image, row.allErase)));
    if (!row.unitChipModel.isEmpty()) {
        // the record keeps what the unit sent; its user sees it only as plain, escaped text
        const QString sent = QString::fromUtf8(row.unitChipModel);
        QCOMPARE(records.last().failedStep, int(StepChipModel));
        QVERIFY2(records.last().stepLabel.endsWith(sent), qPrintable(records.last().stepLabel));
        // 0x1b and 0x07 are the two control characters in the reported model. In the expected
        // label each is replaced by U+FFFD, while the record checked above keeps the original
        // bytes.
        for (const QString &text : said)
            QVERIFY2(!text.contains(QLatin1Char('\x1b')) && !text.contains(QLatin1Char('\x07')), qPrintable(text));
        // A front-end that shows no step labels passes here; the texts it gave were still searched
        // for control characters.
        if (!stepLabels.isEmpty())
            QVERIFY2(stepLabels.contains(row.shownStepLabel), qPrintable(stepLabels.join(QLatin1Char('\n'))));
        // The attempt ended at the chip model check, so the flash is not expected to hold the
        // image.
        return;
    }
    // The last proof is the device's own flash, which must hold the image whatever the records
    // say.
    QCOMPARE(unit->flash(), flashWith(bench.image));
}
