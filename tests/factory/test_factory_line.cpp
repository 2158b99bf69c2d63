/*
 * Runs the command line flasher, the station and the window against emulated USB units and a live
 * broker, then compares what was published with the history records and with what the devices saw.
 * initTestCase looks the broker up once and skips the whole class when there is none. The cases
 * share that broker and keep apart by making fresh queue addresses. A typical case plugs in units,
 * starts a peer as the MES if units are to be checked, runs the line, reads the queue until it is
 * quiet and lets checkUnits group the messages by unit. Queues are read after the sender has
 * finished or its spool has emptied, so nothing is still on its way.
 */
#include "factory_broker.h"

#include "../flash/flash_runner.h"
#include "../upgrade/attempt_driver.h"
#include "factory/factory_link.h"
#include "factory/factory_spool.h"
#include "files/image_rules.h"
#include "station/station_record.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"
#include "app/boot.h"
#include "../station/station_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// firmware-line-flash on the emulated line telling a real broker (the throw-away RabbitMQ of
// the CTest fixture) what happens to each unit, and asking it about units first.

namespace {

constexpr int kImageSize = 6000;
const QString kHandle = QStringLiteral("line.test.flasher");

// Gives an empty path when the file cannot be opened or is written short. The file is closed, and
// so flushed, on return, before the caller hands the path to a flasher.
QString writeImage(const ScopedWorkingDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString nameOf(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("MessageName")).toString();
}

QJsonObject bodyOf(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("MessageBody")).toObject();
}

// the unit a message is about; empty for a message about the station
QString unitOf(const QJsonObject &envelope)
{
    const QJsonObject body = bodyOf(envelope);
    // The serial number sits in one of two places. Without PrimaryIdentifier the first entry of
    // UnitProcessData is taken, so a message with several entries counts for its first unit.
    if (body.contains(QLatin1String("PrimaryIdentifier")))
        return body.value(QLatin1String("PrimaryIdentifier")).toString();
    const QJsonArray data = body.value(QLatin1String("UnitProcessData")).toArray();
    return data.isEmpty() ? QString() : data.first().toObject().value(QLatin1String("UnitIdentifier")).toString();
}

// The key is spelled in two ways, TransactionID in some bodies and TransactionId in others. Both
// must be tried, or messages of one unit would seem to belong to different transactions. A body
// with neither gives an empty string.
QString transactionOf(const QJsonObject &envelope)
{
    const QJsonObject body = bodyOf(envelope);
    return body.contains(QLatin1String("TransactionID")) ? body.value(QLatin1String("TransactionID")).toString()
                                                         : body.value(QLatin1String("TransactionId")).toString();
}

// per unit: the names of its messages in order, all of one transaction; each UniqueID once
QMap<QString, QStringList> checkUnits(const QList<QJsonObject> &messages)
{
    // QMap sorts its keys, so callers can compare keys() with a list in serial number order,
    // whichever unit finished first.
    QMap<QString, QStringList> names;
    QMap<QString, QString> transactions;
    QSet<QString> uniqueIds;
    for (const QJsonObject &message : messages) {
        const QString id = message.value(QLatin1String("UniqueID")).toString();
        if (uniqueIds.contains(id))
            qWarning("UniqueID %s came twice", qPrintable(id));
        uniqueIds.insert(id);
        if (message.value(QLatin1String("Source")).toString() != kHandle)
            qWarning("a message from %s", qPrintable(message.value(QLatin1String("Source")).toString()));
        const QString unit = unitOf(message);
        // A message about the station has had its UniqueID and source looked at by now, but it
        // adds no unit to the result.
        if (unit.isEmpty())
            continue;
        // Only the part after the last dot is kept, so a name of the form A.B.WorkStarted is
        // listed as WorkStarted, as kUnitWork has it.
        names[unit] << nameOf(message).section(QLatin1Char('.'), -1);
        const QString transaction = transactionOf(message);
        if (transactions.contains(unit) && transactions.value(unit) != transaction)
            qWarning("unit %s in two transactions", qPrintable(unit));
        transactions.insert(unit, transaction);
    }
    // A repeated id leaves the set smaller than the list: 12 messages with 11 ids add the key
    // "duplicates". The callers compare keys() or test for an empty map, so this extra key makes
    // them fail.
    if (uniqueIds.size() != messages.size())
        names.insert(QStringLiteral("duplicates"), {});
    return names;
}

QString uniqueIdOf(const QJsonObject &envelope)
{
    return envelope.value(QLatin1String("UniqueID")).toString();
}

// What a receiver keeps when it drops a UniqueID it has seen: each message once. Only a
// message in `mayRepeat` may come twice, as the same message; `wrong` says what else came.
QList<QJsonObject> keptByReceiver(const QList<QJsonObject> &messages, const QSet<QString> &mayRepeat, QString *wrong)
{
    // The whole first message is stored, not just its id, so that a repeat can be compared with it
    // in full.
    QHash<QString, QJsonObject> seen;
    QList<QJsonObject> kept;
    for (const QJsonObject &message : messages) {
        const QString id = uniqueIdOf(message);
        if (!seen.contains(id)) {
            seen.insert(id, message);
            kept << message;
        } else if (!mayRepeat.contains(id) || seen.value(id) != message) {
            *wrong += QStringLiteral("%1 %2 came again; ").arg(nameOf(message), id);
        }
    }
    return kept;
}

// the link's settings for publishing to `target` on `broker`
FactorySettings linkTo(const FactoryBroker &broker, const QString &target)
{
    // The requests and validate addresses are not set here. A case that needs them fills them in
    // before it creates the link.
    FactorySettings settings;
    settings.broker = broker.url;
    settings.target = target;
    settings.handle = kHandle;
    settings.credentials = broker.credentials;
    return settings;
}

// A unit that fails is expected to send the same three messages as one that passes; the outcome is
// in their bodies.
const QStringList kUnitWork{"WorkStarted", "WorkCompleted", "UnitsProcessed"};

// The image is made for the default chip model. lineOfThree relies on that to make one unit fail.
QByteArray goodImage()
{
    return makeImage(kImageSize, false, emu::kDefaultChipModel);
}

} // namespace

// Qt runs the slots in the order they are declared and feeds each one the rows of the slot with
// the same name and _data. The order matters here: brokerStoppedMidLine stops the shared broker,
// and the cases after it need the one it starts again.
class TestFactoryLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineOfThree();
    void unitCheck_data();
    void unitCheck();
    void stationChecksUnits_data();
    void stationChecksUnits();
    void windowChecksUnits_data();
    void windowChecksUnits();
    void brokerStoppedMidLine();
    void troubleIsOneLine_data();
    void troubleIsOneLine();
    void answersRequests_data();
    void answersRequests();

private:
    // Filled once by initTestCase and then only read. troubleIsOneLine changes a copy, so the
    // other cases keep the working url and credentials.
    FactoryBroker broker;
};

void TestFactoryLine::initTestCase()
{
    broker = FactoryBroker::shared();
    if (broker.url.isEmpty())
        QSKIP("no broker: run through ctest, whose fixture starts scripts/throwaway-broker");
}

void TestFactoryLine::lineOfThree()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // three units on one hub, the second of another chip model
    const int hub = usb.bus().addHub(4);
    emu::FamilyDeviceOptions failing = quickFamilyDevice(QStringLiteral("SN-2"));
    // This does not match the model the image is made for, so SN-2 fails at step 4 while its
    // neighbours on the hub pass.
    failing.bootLoader.chipModel = "LD-B2";
    QVERIFY(usb.plug(quickFamilyDevice(QStringLiteral("SN-1")), hub, 1));
    QVERIFY(usb.plug(failing, hub, 2));
    QVERIFY(usb.plug(quickFamilyDevice(QStringLiteral("SN-3")), hub, 3));
    const QByteArray image = goodImage();
    const QString queue = freshQueue(QStringLiteral("line"));

    // The pattern limits the run to units on this hub: if addHub gave 2, it would be 1-2.* for the
    // three ports used above.
    const FlashRunResult run = runFlash(QStringList{"--image", writeImage(dir, image), "--json", "--fast", "--wait",
                                                    "--count", "3", "--port", QStringLiteral("1-%1.*").arg(hub)}
                                        + broker.flashOptions(queue, kHandle));
    // One failed unit out of three is enough for exit code 1. The error output is still expected
    // to be empty, since a failed unit is no trouble with the link.
    QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

    const QList<QJsonObject> messages = broker.read(queue);
    QVERIFY(!messages.isEmpty());
    // This message names no unit, so checkUnits leaves it out and it has to be checked here.
    QCOMPARE(nameOf(messages.first()), QStringLiteral("CFX.EndpointConnected"));
    const QMap<QString, QStringList> units = checkUnits(messages);
    QCOMPARE(units.keys(), (QStringList{"SN-1", "SN-2", "SN-3"}));
    for (const QStringList &names : units)
        QCOMPARE(names, kUnitWork);

    // the image as the records name it
    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 3);
    // All three units were given the same image, so the hash of any record serves for every
    // message.
    const QString sha = records.first().imageSha256;
    QVERIFY(!sha.isEmpty());
    for (const QJsonObject &message : messages) {
        const QJsonObject body = bodyOf(message);
        const bool failed = unitOf(message) == QLatin1String("SN-2");
        QCOMPARE(message.value(QLatin1String("Version")).toString(), kCfxVersion);
        if (nameOf(message) == cfx::kWorkStarted) {
            const QJsonObject position = body.value(QLatin1String("Units")).toArray().first().toObject();
            QVERIFY(!position.value(QLatin1String("PositionName")).toString().isEmpty());
        } else if (nameOf(message) == cfx::kWorkCompleted) {
            QCOMPARE(body.value(QLatin1String("Result")).toString(), failed ? "Failed" : "Completed");
        } else if (nameOf(message) == cfx::kUnitsProcessed) {
            const QJsonObject flashing = body.value(QLatin1String("UnitProcessData")).toArray().first().toObject()
                                             .value(QLatin1String("UnitProcessData")).toObject();
            QCOMPARE(flashing.value(QLatin1String("ImageSha256")).toString(), sha);
            QCOMPARE(flashing.value(QLatin1String("Verdict")).toString(), failed ? "failure" : "success");
            // toInt(-1) gives -1 for a missing key, so a unit that passed must not carry a step.
            // SN-2 must carry 4, the same number as in its status text.
            QCOMPARE(flashing.value(QLatin1String("FailedStep")).toInt(-1), failed ? 4 : -1);
            // The spelling and the space at the end are part of the compared text; the match is
            // exact.
            QCOMPARE(flashing.value(QLatin1String("StatusText")).toString(),
                     failed ? QStringLiteral("upgrade fail 4") : QStringLiteral("UPGRADE FIRMWARE SUCESS "));
        }
    }
    // the station told it was busy, then waiting for a unit: each change, the first one too
    QStringList changes;
    for (const QJsonObject &message : messages) {
        if (nameOf(message) == cfx::kStationStateChanged)
            changes << bodyOf(message).value(QLatin1String("OldState")).toString() + QLatin1String(" to ")
                           + bodyOf(message).value(QLatin1String("NewState")).toString();
    }
    // The size is tested before first() and last(), which need a list that is not empty. Changes
    // between the two ends are left open, as their number depends on how the three units overlap.
    QVERIFY2(changes.size() >= 2, qPrintable(changes.join(QLatin1String(", "))));
    QCOMPARE(changes.first(), cfx::kStateNoProduct + QLatin1String(" to ") + cfx::kStateProductive);
    QCOMPARE(changes.last(), cfx::kStateProductive + QLatin1String(" to ") + cfx::kStateNoProduct);
    // nothing is left waiting
    FactorySpool spool(dir.filePath(QStringLiteral("factory-spool.sqlite")));
    // The run has ended, so an empty spool means that it got all its messages settled before it
    // exited.
    QCOMPARE(spool.count(), 0);
}

void TestFactoryLine::unitCheck_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("onTimeout");
    QTest::addColumn<bool>("flashed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the MES refuses the unit") << false << QString() << false << "unit SN-R is on hold";
    // An empty onTimeout leaves the setting unwritten, so this row tests the default, which is to
    // refuse. The next row writes "allow" and expects the unit to be flashed after the same
    // silence.
    QTest::newRow("the MES does not answer: refused") << true << QString() << false
                                                      << "no answer from the factory in 1 s, refused";
    QTest::newRow("the MES does not answer: allowed as set") << true << QStringLiteral("allow") << true
                                                             << "no answer from the factory in 1 s, allowed";
}

void TestFactoryLine::unitCheck()
{
    QFETCH(bool, silent);
    QFETCH(QString, onTimeout);
    QFETCH(bool, flashed);
    QFETCH(QString, reason);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-R")));
    QVERIFY(device);
    const QString validate = freshQueue(QStringLiteral("validate"));
    writeConfigString(kKeyFactoryValidate, validate);
    writeConfigString(kKeyFactoryRequests, freshQueue(QStringLiteral("requests")));
    // the MES that answers is given time to start; the silent one is waited for a second
    writeConfigString(kKeyFactoryValidateSeconds, silent ? QStringLiteral("1") : QStringLiteral("20"));
    if (!onTimeout.isEmpty())
        writeConfigString(kKeyFactoryValidateTimeout, onTimeout);
    // A failing check returns from the slot at once. The unique_ptr then deletes the process,
    // which kills it, so no MES is left running after a failed case.
    std::unique_ptr<QProcess> mes(broker.playMes(validate, {QStringLiteral("SN-R")}, silent));
    const QString queue = freshQueue(QStringLiteral("check"));
    const QByteArray image = goodImage();

    const FlashRunResult run = runFlash(QStringList{"--image", writeImage(dir, image), "--json", "--fast"}
                                        + broker.flashOptions(queue, kHandle));
    mes->terminate();
    mes->waitForFinished(5000);
    // A refused unit counts as a failed one for the exit code: 1 when refused, 0 when flashed.
    QVERIFY2(run.exitCode == (flashed ? 0 : 1), qPrintable(run.out + run.err));
    // a time-out is said, whatever it decided
    QCOMPARE(run.err.contains(reason), silent);

    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 1);
    if (flashed) {
        // The device's own memory is compared, not just the reported result, to show that a
        // time-out set to allow really leads to a flashed unit.
        QCOMPARE(device->flash(), flashWith(image));
        QCOMPARE(records.first().result, kResultSuccess);
        return;
    }
    // a refused unit is not even switched into its boot loader
    QVERIFY(device->hidReports().isEmpty());
    QCOMPARE(records.first().result, kResultRefused);
    QCOMPARE(records.first().statusMessage, QStringLiteral("refused by the factory: %1").arg(reason));
    const QList<QJsonObject> ends = run.events(QStringLiteral("attempt_end"));
    QCOMPARE(ends.size(), 1);
    QCOMPARE(ends.first().value(QLatin1String("result")).toString(), QStringLiteral("FAIL"));
    // The text must be the same in the event and in the history record, so both are tied to the
    // one string built from reason above.
    QCOMPARE(ends.first().value(QLatin1String("message")).toString(), records.first().statusMessage);
    // no work was started on it
    QVERIFY(checkUnits(broker.read(queue, 1500)).isEmpty());
}

void TestFactoryLine::stationChecksUnits_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("refusal"); // the tile of the unit on hold

    QTest::newRow("the MES refuses one unit") << false << "refused by the factory: unit SN-2 is on hold";
    QTest::newRow("the MES does not answer")
        << true << "refused by the factory: no answer from the factory in 1 s, refused";
}

// The station asks about each unit as it comes and flashes only what the MES lets through;
// a check under way holds no other port.
void TestFactoryLine::stationChecksUnits()
{
    QFETCH(bool, silent);
    QFETCH(QString, refusal);

    StationFixture fixture(2);
    if (!fixture.isActive())
        QSKIP(qPrintable(fixture.errorString()));
    const auto passing = fixture.line().plug(quickFamilyDevice(QStringLiteral("SN-1")), fixture.hub, 1);
    const auto held = fixture.line().plug(quickFamilyDevice(QStringLiteral("SN-2")), fixture.hub, 2);
    QVERIFY(passing && held);
    FactorySettings settings = linkTo(broker, freshQueue(QStringLiteral("station")));
    settings.requests = freshQueue(QStringLiteral("requests"));
    settings.validate = freshQueue(QStringLiteral("validate"));
    // the MES that answers is given time to start
    settings.validateWait = std::chrono::seconds(silent ? 1 : 20);
    // Started before the link and the station, so the MES has a head start on the first check. In
    // both rows it is told to refuse SN-2, but a silent one gives no answer at all.
    std::unique_ptr<QProcess> mes(broker.playMes(settings.validate, {QStringLiteral("SN-2")}, silent));
    QString problem;
    std::unique_ptr<FactoryLink> link(FactoryLink::create(settings, QStringLiteral("factory-spool.sqlite"),
                                                          QStringLiteral("test"), nullptr, &problem));
    QVERIFY2(link, qPrintable(problem));
    const QByteArray image = goodImage();
    fixture.job.image = AttemptImage{image, blockCount(image.size()), isBootImage(image)};
    fixture.job.imagePath = QStringLiteral("image.bin");
    fixture.job.timing = lineTiming(true);
    // The fixture gets a bare pointer, while the link stays owned by this function. It has to
    // outlive the run, and it is asked again below for what still waits.
    fixture.factory = link.get();
    fixture.start();
    // The QTRY macros keep handling events while they wait. The station and the link live in this
    // process and need that to make progress.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.finished().size(), 2, 60000);
    mes->terminate();
    mes->waitForFinished(5000);

    const PortResult refused = fixture.resultOf(2);
    QCOMPARE(refused.verdict, PortVerdict::Refused);
    QCOMPARE(refused.outcome.message, refusal);
    QVERIFY(held->hidReports().isEmpty());
    // Without an answer there is nothing to tell the two units apart, so SN-1 is refused as well
    // and must be just as untouched as SN-2.
    if (silent) {
        QCOMPARE(fixture.resultOf(1).verdict, PortVerdict::Refused);
        QVERIFY(passing->hidReports().isEmpty());
    } else {
        const PortResult flashed = fixture.resultOf(1);
        QVERIFY2(flashed.verdict == PortVerdict::Passed,
                 qPrintable(portVerdictText(flashed.verdict) + QLatin1Char(' ') + flashed.outcome.message));
        QVERIFY(!passing->hidReports().isEmpty());
    }
    const QList<AttemptRecord> records = fixture.records();
    QCOMPARE(records.size(), 2);
    for (const AttemptRecord &record : records) {
        // SN-2 is refused in both rows and SN-1 only when the MES is silent, so the success branch
        // is reached once, for SN-1 in the first row.
        if (record.deviceSerial == QLatin1String("SN-2") || silent) {
            QCOMPARE(record.result, kResultRefused);
            QVERIFY(record.statusMessage.startsWith(QLatin1String("refused by the factory: ")));
        } else {
            QCOMPARE(record.result, kResultSuccess);
        }
    }
    // work was started only on the unit let through
    QTRY_COMPARE_WITH_TIMEOUT(link->waitingNow(), qint64(0), 30000);
    const QMap<QString, QStringList> units = checkUnits(broker.read(settings.target));
    QCOMPARE(units.keys(), silent ? QStringList() : QStringList{QStringLiteral("SN-1")});
}

void TestFactoryLine::windowChecksUnits_data()
{
    QTest::addColumn<bool>("refused");

    QTest::newRow("the factory lets the unit through") << false;
    QTest::newRow("the factory refuses the unit") << true;
}

// The window with a broker in its settings file: each attempt told, each unit asked about first.
void TestFactoryLine::windowChecksUnits()
{
    QFETCH(bool, refused);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-W")));
    QVERIFY(device);
    const QString target = freshQueue(QStringLiteral("window"));
    const QString validate = freshQueue(QStringLiteral("validate"));
    // The settings are written before Boot is made, so the window comes up with the broker and the
    // validate address already in place.
    writeConfigString(kKeyFactoryBroker, broker.url);
    writeConfigString(kKeyFactoryTarget, target);
    writeConfigString(kKeyFactoryHandle, kHandle);
    writeConfigString(kKeyFactoryCredentials, broker.credentials);
    writeConfigString(kKeyFactoryRequests, freshQueue(QStringLiteral("requests")));
    writeConfigString(kKeyFactoryValidate, validate);
    writeConfigString(kKeyFactoryValidateSeconds, QStringLiteral("20"));
    // This MES answers in both rows. With an empty refuse list it lets the unit through; otherwise
    // it holds SN-W.
    std::unique_ptr<QProcess> mes(
        broker.playMes(validate, refused ? QStringList{QStringLiteral("SN-W")} : QStringList(), false));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeImage(dir, goodImage()));
    // Either outcome ends the wait, so a wrong one shows up in the checks below instead of as a
    // time-out after a minute.
    QTRY_COMPARE_WITH_TIMEOUT(op.successes() + op.failures(), 1, 60000);
    mes->terminate();
    mes->waitForFinished(5000);

    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    QCOMPARE(records.size(), 1);
    if (refused) {
        QCOMPARE(op.status(), QStringLiteral("refused by the factory: unit SN-W is on hold"));
        QVERIFY(device->hidReports().isEmpty());
        QCOMPARE(records.first().result, kResultRefused);
        // The operator must read the same reason that the history keeps.
        QCOMPARE(records.first().statusMessage, op.status());
    } else {
        QCOMPARE(op.status(), QStringLiteral("UPGRADE FIRMWARE SUCESS "));
        QCOMPARE(records.first().result, kResultSuccess);
    }
    FactorySpool spool(dir.filePath(QStringLiteral("factory-spool.sqlite")));
    // The attempt can be over before its messages are settled. Boot is still alive here and goes
    // on sending, so the spool is watched until it is empty and the queue is read after that.
    QTRY_COMPARE_WITH_TIMEOUT(spool.count(), qint64(0), 30000);
    const QMap<QString, QStringList> units = checkUnits(broker.read(target));
    QCOMPARE(units.keys(), refused ? QStringList() : QStringList{QStringLiteral("SN-W")});
    if (!refused)
        QCOMPARE(units.value(QStringLiteral("SN-W")), kUnitWork);
}

// The broker goes away while the line runs: every unit is still flashed and recorded, and
// once it is back, what waited arrives. What the broker settled before it stopped is kept
// by it (a durable queue) and never sent again. A message that was on the wire, unsettled,
// when the connection dropped may have been stored all the same and is then sent again
// under its UniqueID; a receiver drops that repeat, and this test accepts exactly that.
void TestFactoryLine::brokerStoppedMidLine()
{
    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    usb.startLine({quickFamilyDevice(QStringLiteral("SN-A")), quickFamilyDevice(QStringLiteral("SN-B")),
                   quickFamilyDevice(QStringLiteral("SN-C"))});
    const QString queue = freshQueue(QStringLiteral("outage"));
    // The callback can be called many times as output comes in. The flag lets the stop script be
    // launched once, and shows afterwards that it was launched at all.
    bool stopping = false;
    const FlashRunResult run = runFlash(
        QStringList{"--image", writeImage(dir, goodImage()), "--json", "--fast", "--wait", "--count", "3"}
            + broker.flashOptions(queue, kHandle),
        [&](const QString &out) {
            // the stop runs beside the line, which goes on meanwhile
            if (!stopping && out.contains(QLatin1String("\"attempt_end\""))) {
                stopping = true;
                QProcess::startDetached(QStringLiteral(BROKER_SCRIPT), {QStringLiteral("stop"), broker.dir});
            }
        });
    QVERIFY(stopping);
    // Losing the broker must not count against the units: all three pass, so the exit code is 0.
    // The outage is reported on standard error instead.
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records().size(), 3);
    QVERIFY2(run.err.contains(QLatin1String("factory link down")), qPrintable(run.err));

    // what the stopped broker did not settle
    QSet<QString> unsettled;
    {
        // The spool is opened in a block of its own so that it is closed again before the new link
        // opens the same file.
        FactorySpool spool(dir.filePath(QStringLiteral("factory-spool.sqlite")));
        for (const FactorySpool::Message &message : spool.after(0, 1000))
            unsettled.insert(uniqueIdOf(QJsonDocument::fromJson(message.body).object()));
    }
    // With nothing left over, the stop would have come too late to matter and the rest of the case
    // would prove nothing.
    QVERIFY(!unsettled.isEmpty());

    // the broker is back; the next run of the station sends what waits
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(broker.dir + QStringLiteral("/server.pid")), 60000);
    QVERIFY(broker.start());
    FactorySettings settings = linkTo(broker, queue);
    QString problem;
    // It gets the spool file of the finished run and the same queue, so the messages left there
    // are sent on to where the earlier ones went.
    std::unique_ptr<FactoryLink> link(FactoryLink::create(settings, dir.filePath(QStringLiteral("factory-spool.sqlite")),
                                                          QStringLiteral("test"), nullptr, &problem));
    QVERIFY2(link, qPrintable(problem));
    QTRY_COMPARE_WITH_TIMEOUT(link->waitingNow(), qint64(0), 60000);

    QString repeated;
    // Only ids found in the spool may come twice. If X was still in the spool and arrives twice,
    // one copy is kept; if Y had been settled and arrives twice, it is named in repeated and the
    // case fails. checkUnits below then sees each id once.
    const QList<QJsonObject> messages = keptByReceiver(broker.read(queue), unsettled, &repeated);
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated));
    // all that was settled before the stop is there: the first message and the first start
    QCOMPARE(nameOf(messages.first()), QStringLiteral("CFX.EndpointConnected"));
    const QMap<QString, QStringList> units = checkUnits(messages);
    QCOMPARE(units.keys(), (QStringList{"SN-A", "SN-B", "SN-C"}));
    for (const QStringList &names : units)
        QCOMPARE(names, kUnitWork);
}

void TestFactoryLine::troubleIsOneLine_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line"); // a part of the one line on standard error

    // Trouble with the broker itself, as in the first two rows, leaves the exit code at 0 because
    // the unit is still flashed. The credentials row ends with 2.
    QTest::newRow("wrong password") << "password" << 0 << "refused the log-in";
    QTest::newRow("closed port") << "port" << 0 << "factory link down, ";
    QTest::newRow("credentials others can read") << "mode" << 2 << "others may read it";
}

// the units are flashed (or, with credentials that are refused, nothing starts), with one line
// that says why, and the run ends
void TestFactoryLine::troubleIsOneLine()
{
    QFETCH(QString, trouble);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-T")));
    QVERIFY(device);
    FactoryBroker pointed = broker;
    pointed.credentials = dir.filePath(QStringLiteral("credentials"));
    QFile credentials(pointed.credentials);
    QVERIFY(credentials.open(QIODevice::WriteOnly));
    // The first line is the user and the second the password. The short password of the other rows
    // is not put to the test: one finds no broker to log in to, and the other stops at the file's
    // mode.
    credentials.write(trouble == QLatin1String("password") ? "line\nnot-the-password\n" : "line\nx\n");
    // Closed here so that the contents are on disk before the flasher reads them. The mode set
    // next is 0644, readable by everyone, for the "mode" row, and 0600, for the owner alone, in
    // the others.
    credentials.close();
    ::chmod(QFile::encodeName(pointed.credentials).constData(), trouble == QLatin1String("mode") ? 0644 : 0600);
    // The address is still well formed, so the run gets as far as trying to connect and fails
    // there, not while reading its options.
    if (trouble == QLatin1String("port"))
        pointed.url = QStringLiteral("amqp://127.0.0.1:1");

    const FlashRunResult run = runFlash(QStringList{"--image", writeImage(dir, goodImage()), "--json", "--fast"}
                                        + pointed.flashOptions(freshQueue(QStringLiteral("trouble")), kHandle));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    // The line break at the end would give an empty last part; skipping it lets a single message
    // count as one line.
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1 && lines.first().contains(line), qPrintable(run.err));
    // The device must have been spoken to exactly when the exit code is 0: for "password" and
    // "port" there are reports, for "mode" there are none.
    QCOMPARE(device->hidReports().isEmpty(), exitCode != 0);
}

void TestFactoryLine::answersRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("handleAt");

    // handleAt says where the answer keeps the handle: directly in the body under CFXHandle, or
    // inside the EndpointInfo object under that same key.
    QTest::newRow("are you there") << cfx::kAreYouThereRequest << cfx::kAreYouThereResponse << "CFXHandle";
    QTest::newRow("endpoint information") << cfx::kGetEndpointInformationRequest
                                          << cfx::kGetEndpointInformationResponse << "EndpointInfo";
}

void TestFactoryLine::answersRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, response);
    QFETCH(QString, handleAt);

    ScopedWorkingDir dir;
    FactorySettings settings = linkTo(broker, freshQueue(QStringLiteral("published")));
    settings.requests = freshQueue(QStringLiteral("requests"));
    QString problem;
    std::unique_ptr<FactoryLink> link(FactoryLink::create(settings, dir.filePath(QStringLiteral("spool.sqlite")),
                                                          QStringLiteral("test"), nullptr, &problem));
    QVERIFY2(link, qPrintable(problem));
    // asked once the link is up: a broker restarted by an earlier case may keep it reconnecting
    // longer than the asking peer waits
    QTRY_VERIFY_WITH_TIMEOUT(link->isUp(), 30000);

    QProcess peer;
    // The peer gives up after 20 s without an answer, sooner than the 30 s allowed below, so a
    // missing answer shows as an empty name and not as a time-out.
    peer.start(QStringLiteral(FACTORY_PEER),
               {QStringLiteral("ask"), QStringLiteral("--broker"), broker.url, QStringLiteral("--credentials"),
                broker.credentials, QStringLiteral("--address"), settings.requests, QStringLiteral("--request"), request,
                QStringLiteral("--quiet-after"), QStringLiteral("20")});
    // The link that has to answer runs in this process. waitForFinished() would block its event
    // loop and the request would go unanswered, so the wait must be one that handles events.
    QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
    const QJsonObject answer = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    QCOMPARE(nameOf(answer), response);
    QCOMPARE(answer.value(QLatin1String("Source")).toString(), kHandle);
    QCOMPARE(answer.value(QLatin1String("Target")).toString(), QStringLiteral("line.mes"));
    QVERIFY(!answer.value(QLatin1String("RequestID")).toString().isEmpty());
    const QJsonObject body = bodyOf(answer);
    const QJsonValue handle = handleAt == QLatin1String("CFXHandle")
                                  ? body.value(handleAt)
                                  : body.value(handleAt).toObject().value(QLatin1String("CFXHandle"));
    QCOMPARE(handle.toString(), kHandle);
    // Result is an object that has a field of the same name, hence the two steps.
    QCOMPARE(body.value(QLatin1String("Result")).toObject().value(QLatin1String("Result")).toString(),
             QStringLiteral("Success"));
}

// The class is declared in a .cpp file, so the code moc makes for Q_OBJECT has to be included
// below; without it the test would not link.
QTEST_MAIN(TestFactoryLine)
#include "test_factory_line.moc"
