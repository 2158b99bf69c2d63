#include "factory/cfx_messages.h"
#include "factory/factory_link.h"
#include "factory/factory_settings.h"
#include "factory/factory_spool.h"
#include "support/read_only_file.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The factory link's pure parts: the CFX envelope and bodies against the shapes of the CFX
// definitions, the answer of a unit check, the settings and the credentials file, and the
// spool on disk.

namespace {

QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

void writeFile(const QString &path, const QByteArray &text, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// a link with its spool at `spoolPath` to a broker address nothing listens on: what it is
// told stays in the spool, in order
std::unique_ptr<FactoryLink> linkNobodyHears(const QString &spoolPath, QString *problem)
{
    FactorySettings settings;
    settings.broker = QStringLiteral("amqp://127.0.0.1:1");
    settings.target = QStringLiteral("/queue/line");
    settings.handle = QStringLiteral("line.test");
    return std::unique_ptr<FactoryLink>(FactoryLink::create(settings, spoolPath, QStringLiteral("test"), nullptr, problem));
}

} // namespace

class TestFactoryMessages : public QObject
{
    Q_OBJECT

private slots:
    void envelope();
    void unitWork();
    void unitCheckAnswer_data();
    void unitCheckAnswer();
    void settings_data();
    void settings();
    void credentials_data();
    void credentials();
    void spoolKeepsOrderAcrossReopening();
    void spoolSaysWhenFull();
    void spoolThatCannotServe_data();
    void spoolThatCannotServe();
    void busyPeriodTellsBothStateChanges();
};

void TestFactoryMessages::envelope()
{
    CfxEnvelopeIds ids;
    ids.uniqueId = cfxNewId();
    ids.timeStamp = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    const QJsonObject body = cfxEndpointConnected(QStringLiteral("acme.flasher.station-7"), QString());
    const QJsonObject envelope = cfxEnvelope(cfx::kEndpointConnected, QStringLiteral("acme.flasher.station-7"), body, ids);
    QCOMPARE(keysOf(envelope), (QStringList{"MessageBody", "MessageName", "RequestID", "Source", "Target",
                                            "TimeStamp", "UniqueID", "Version"}));
    QCOMPARE(envelope.value("MessageName").toString(), QStringLiteral("CFX.EndpointConnected"));
    QCOMPARE(envelope.value("TimeStamp").toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
    QVERIFY(envelope.value("Target").isNull());
    QVERIFY(envelope.value("RequestID").isNull());
    QCOMPARE(envelope.value("MessageBody").toObject().value("$type").toString(), QStringLiteral("CFX.EndpointConnected, CFX"));
    // a GUID without braces, fresh each time
    QCOMPARE(ids.uniqueId.size(), 36);
    QVERIFY(cfxNewId() != cfxNewId());
}

// one unit's start, end and details share the transaction, and carry what the record holds
void TestFactoryMessages::unitWork()
{
    const CfxUnit unit{QStringLiteral("SN-7"), QStringLiteral("1-1.3"), 2};
    const QString transaction = cfxNewId();
    const QJsonObject started = cfxWorkStarted(transaction, unit);
    QCOMPARE(started.value("TransactionID").toString(), transaction);
    QCOMPARE(started.value("UnitCount").toInt(), 1);
    const QJsonObject position = started.value("Units").toArray().first().toObject();
    QCOMPARE(position.value("UnitIdentifier").toString(), QStringLiteral("SN-7"));
    QCOMPARE(position.value("PositionName").toString(), QStringLiteral("1-1.3"));
    QCOMPARE(position.value("PositionNumber").toInt(), 2);

    QCOMPARE(cfxWorkCompleted(transaction, unit, true).value("Result").toString(), QStringLiteral("Completed"));
    QCOMPARE(cfxWorkCompleted(transaction, unit, false).value("Result").toString(), QStringLiteral("Failed"));

    CfxUnitOutcome outcome;
    outcome.result = QStringLiteral("failure");
    outcome.failedStep = 4;
    outcome.failedStepName = QStringLiteral("chip model");
    outcome.statusText = QStringLiteral("upgrade fail 4");
    outcome.durationMs = 1234;
    outcome.imageSha256 = QString(64, QLatin1Char('a'));
    const QJsonObject processed = cfxUnitsProcessed(transaction, unit, outcome);
    QCOMPARE(processed.value("$type").toString(), QStringLiteral("CFX.Production.Processing.UnitsProcessed, CFX"));
    QCOMPARE(processed.value("TransactionId").toString(), transaction);
    QCOMPARE(processed.value("OverallResult").toString(), QStringLiteral("Failed"));
    const QJsonObject data = processed.value("UnitProcessData").toArray().first().toObject();
    QCOMPARE(data.value("UnitIdentifier").toString(), QStringLiteral("SN-7"));
    const QJsonObject flashing = data.value("UnitProcessData").toObject();
    QCOMPARE(flashing.value("FailedStep").toInt(), 4);
    QCOMPARE(flashing.value("FailedStepName").toString(), QStringLiteral("chip model"));
    QCOMPARE(flashing.value("StatusText").toString(), QStringLiteral("upgrade fail 4"));
    QCOMPARE(flashing.value("DurationMs").toInt(), 1234);
    QCOMPARE(flashing.value("ImageSha256").toString(), outcome.imageSha256);
    QVERIFY(flashing.value("ReleaseLabel").isNull());

    QCOMPARE(cfxStationStateChanged(cfx::kStateNoProduct, 3723000, cfx::kStateProductive).value("OldStateDuration").toString(),
             QStringLiteral("01:02:03"));
}

void TestFactoryMessages::unitCheckAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("reason");

    QTest::newRow("passed") << QByteArray(R"({"Result":{"Result":"Success","ResultCode":0,"Message":null},
        "PrimaryResult":{"UniqueIdentifier":"SN-1","Result":"Passed","Message":"OK"},"Results":[]})")
                            << true << true << QString();
    QTest::newRow("failed with the MES's reason") << QByteArray(R"({"Result":{"Result":"Success","ResultCode":0},
        "PrimaryResult":{"UniqueIdentifier":"SN-1","Result":"Failed","FailureCode":1,"Message":"unit on hold"}})")
                                                  << true << false << QStringLiteral("unit on hold");
    QTest::newRow("a request that failed as a whole") << QByteArray(R"({"Result":{"Result":"Failed","ResultCode":3,
        "Message":"unknown route"},"PrimaryResult":{"Result":"Passed"}})")
                                                      << true << false << QStringLiteral("unknown route");
    QTest::newRow("failed without a message") << QByteArray(R"({"PrimaryResult":{"Result":"Failed"}})") << true
                                              << false << QStringLiteral("Failed");
    QTest::newRow("something else") << QByteArray(R"({"CFXHandle":"x"})") << false << false << QString();
    QTest::newRow("an endless reason is cut")
        << (R"({"PrimaryResult":{"Result":"Failed","Message":")" + QByteArray(100000, 'x') + R"("}})") << true << false
        << QString(300, QLatin1Char('x')) + QChar(0x2026);
}

void TestFactoryMessages::unitCheckAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, understood);
    QFETCH(bool, passed);
    QFETCH(QString, reason);
    const CfxUnitCheck check = cfxReadValidateUnitsResponse(QJsonDocument::fromJson(body).object());
    QCOMPARE(check.understood, understood);
    QCOMPARE(check.passed, passed);
    QCOMPARE(check.reason, reason);
}

void TestFactoryMessages::settings_data()
{
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<bool>("allowOnTimeout");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none

    const QVariantMap usable{{"FactoryBroker", "amqp://mes.line:5672"}, {"FactoryTarget", "/queue/line-7"},
                             {"FactoryHandle", "acme.flasher.station-7"}};
    auto with = [&](const QVariantMap &more) {
        QVariantMap keys = usable;
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            keys.insert(it.key(), it.value());
        return keys;
    };
    QTest::newRow("no keys: off") << QVariantMap() << false << 5 << false << QString();
    QTest::newRow("broker, target and handle") << usable << true << 5 << false << QString();
    QTest::newRow("amqps") << with({{"FactoryBroker", "amqps://mes.line"}}) << true << 5 << false << QString();
    QTest::newRow("no target") << with({{"FactoryTarget", ""}}) << true << 5 << false << "FactoryTarget";
    QTest::newRow("no handle") << with({{"FactoryHandle", ""}}) << true << 5 << false << "FactoryHandle";
    QTest::newRow("not amqp") << with({{"FactoryBroker", "http://mes.line"}}) << true << 5 << false
                              << "no amqp:// or amqps:// address";
    QTest::newRow("a password in the address") << with({{"FactoryBroker", "amqp://line:secret@mes.line"}}) << true
                                               << 5 << false << "FactoryCredentials";
    QTest::newRow("a unit check without a requests address") << with({{"FactoryValidate", "/queue/mes"}}) << true
                                                             << 5 << false << "FactoryRequests";
    QTest::newRow("wait and allow") << with({{"FactoryValidateSeconds", "12"}, {"FactoryValidateTimeout", "Allow"}})
                                    << true << 12 << true << QString();
    QTest::newRow("a wait of 0") << with({{"FactoryValidateSeconds", "0"}}) << true << 5 << false
                                 << "FactoryValidateSeconds=0";
    QTest::newRow("a wait that is no number") << with({{"FactoryValidateSeconds", "soon"}}) << true << 5 << false
                                              << "FactoryValidateSeconds=soon";
    QTest::newRow("a time-out choice of neither") << with({{"FactoryValidateTimeout", "maybe"}}) << true << 5
                                                  << false << "refuse or allow";
}

void TestFactoryMessages::settings()
{
    QFETCH(QVariantMap, keys);
    QFETCH(bool, enabled);
    QFETCH(int, waitSeconds);
    QFETCH(bool, allowOnTimeout);
    QFETCH(QString, problem);
    QString found;
    const FactorySettings settings =
        readFactorySettings([&](const QString &key) { return keys.value(key).toString(); }, &found);
    if (found.isEmpty())
        found = factorySettingsProblem(settings);
    QCOMPARE(settings.enabled(), enabled);
    QCOMPARE(int(settings.validateWait.count()), waitSeconds);
    QCOMPARE(settings.allowOnTimeout, allowOnTimeout);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

void TestFactoryMessages::credentials_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem"); // a part of it; empty: read

    QTest::newRow("user and password, 600") << QByteArray("line\ns3cret\n") << 0600 << QString();
    QTest::newRow("without the last newline, 400") << QByteArray("line\ns3cret") << 0400 << QString();
    QTest::newRow("readable by the group") << QByteArray("line\ns3cret\n") << 0640 << "others may read it";
    QTest::newRow("readable by all") << QByteArray("line\ns3cret\n") << 0644 << "others may read it";
    QTest::newRow("no password") << QByteArray("line\n") << 0600 << "the second the password";
    QTest::newRow("empty") << QByteArray() << 0600 << "the first line";
    QTest::newRow("far too long") << QByteArray(5000, 'x') << 0600 << "longer than";
}

void TestFactoryMessages::credentials()
{
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(QString, problem);
    ScopedWorkingDir dir;
    const QString path = dir.filePath(QStringLiteral("credentials"));
    writeFile(path, text, mode_t(mode));
    FactoryCredentials credentials;
    QString found;
    QCOMPARE(readFactoryCredentials(path, credentials, &found), problem.isEmpty());
    if (problem.isEmpty()) {
        QCOMPARE(credentials.user, QStringLiteral("line"));
        QCOMPARE(credentials.password, QStringLiteral("s3cret"));
    } else {
        QVERIFY2(found.contains(problem), qPrintable(found));
    }
    QVERIFY(!readFactoryCredentials(dir.filePath(QStringLiteral("missing")), credentials, &found));
    QVERIFY(!readFactoryCredentials(dir.path(), credentials, &found));
}

// what the front-end's connection appends, another connection reads in order, and what was
// not removed is still there after both closed
void TestFactoryMessages::spoolKeepsOrderAcrossReopening()
{
    ScopedWorkingDir dir;
    const QString path = dir.filePath(QStringLiteral("spool.sqlite"));
    {
        FactorySpool writer(path);
        QVERIFY2(writer.problem().isEmpty(), qPrintable(writer.problem()));
        FactorySpool reader(path);
        for (int i = 1; i <= 5; ++i)
            QVERIFY(writer.append(QByteArray::number(i)) == FactorySpool::Append::Stored);
        const QList<FactorySpool::Message> first = reader.after(0, 3);
        QCOMPARE(first.size(), 3);
        QCOMPARE(first.at(0).body, QByteArray("1"));
        QCOMPARE(first.at(2).body, QByteArray("3"));
        QVERIFY(reader.remove({first.at(0).id, first.at(1).id}));
        QCOMPARE(reader.after(first.at(2).id, 10).size(), 2);
    }
    FactorySpool again(path);
    QCOMPARE(again.count(), 3);
    QList<QByteArray> bodies;
    for (const FactorySpool::Message &m : again.after(0, 10))
        bodies << m.body;
    QCOMPARE(bodies, (QList<QByteArray>{"3", "4", "5"}));
}

void TestFactoryMessages::spoolSaysWhenFull()
{
    ScopedWorkingDir dir;
    FactorySpoolLimits limits;
    limits.messages = 3;
    FactorySpool spool(dir.filePath(QStringLiteral("spool.sqlite")), limits);
    for (int i = 0; i < 3; ++i)
        QVERIFY(spool.append("m") == FactorySpool::Append::Stored);
    QVERIFY(spool.append("m") == FactorySpool::Append::Full);
    QCOMPARE(spool.count(), 3);
    // once the oldest are settled, there is room again
    const QList<FactorySpool::Message> all = spool.after(0, 10);
    QVERIFY(spool.remove({all.at(0).id, all.at(1).id}));
    QVERIFY(spool.append("m") == FactorySpool::Append::Stored);

    // a file that cannot be made is said, never a crash
    FactorySpool nowhere(dir.filePath(QStringLiteral("no-such-folder/spool.sqlite")));
    QVERIFY(!nowhere.problem().isEmpty());
    QVERIFY(nowhere.append("m") == FactorySpool::Append::Failed);
}

void TestFactoryMessages::spoolThatCannotServe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // its start

    QTest::newRow("a folder in its place") << "folder" << "is a folder, not a file";
    QTest::newRow("damaged") << "damaged" << "is damaged or no spool: ";
    QTest::newRow("read-only") << "read-only" << "cannot be written: ";
}

// a spool that could not keep a message says so as it opens, and the link is not made: the
// front-end then takes no unit
void TestFactoryMessages::spoolThatCannotServe()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    ScopedWorkingDir dir;
    const QString path = dir.filePath(QStringLiteral("factory-spool.sqlite"));
    std::unique_ptr<ReadOnlyFile> readOnly;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("damaged")) {
        writeFile(path, QByteArray(2048, 'x'), 0600);
    } else {
        FactorySpool made(path);
        QVERIFY(made.append("m") == FactorySpool::Append::Stored);
    }
    if (kind == QLatin1String("read-only")) {
        readOnly = std::make_unique<ReadOnlyFile>(path);
        if (!readOnly->problem().isEmpty())
            QSKIP(qPrintable(readOnly->problem()));
    }
    {
        FactorySpool spool(path);
        QVERIFY2(spool.problem().startsWith(problem), qPrintable(spool.problem()));
        QVERIFY(spool.append("m") == FactorySpool::Append::Failed);
    }
    QString why;
    QVERIFY(!linkNobodyHears(path, &why));
    QVERIFY2(why.startsWith(QStringLiteral("factory spool %1 %2").arg(path, problem)), qPrintable(why));
}

// the station is busy from its first unit's start to its last one's end: both changes of its
// state are told, the first one too
void TestFactoryMessages::busyPeriodTellsBothStateChanges()
{
    ScopedWorkingDir dir;
    const QString path = dir.filePath(QStringLiteral("factory-spool.sqlite"));
    QString why;
    std::unique_ptr<FactoryLink> link = linkNobodyHears(path, &why);
    QVERIFY2(link, qPrintable(why));
    const CfxUnit first{QStringLiteral("SN-1"), QStringLiteral("1-1.1"), 1};
    const CfxUnit second{QStringLiteral("SN-2"), QStringLiteral("1-1.2"), 2};
    const QString one = link->unitStarted(first);
    const QString two = link->unitStarted(second);
    CfxUnitOutcome passed;
    passed.passed = true;
    link->unitEnded(one, first, passed);
    link->unitEnded(two, second, passed);
    link.reset();

    QStringList changes;
    FactorySpool spool(path);
    for (const FactorySpool::Message &message : spool.after(0, 100)) {
        const QJsonObject envelope = QJsonDocument::fromJson(message.body).object();
        if (envelope.value(QLatin1String("MessageName")).toString() != cfx::kStationStateChanged)
            continue;
        const QJsonObject body = envelope.value(QLatin1String("MessageBody")).toObject();
        changes << body.value(QLatin1String("OldState")).toString() + QLatin1String(" to ")
                       + body.value(QLatin1String("NewState")).toString();
    }
    QCOMPARE(changes, (QStringList{cfx::kStateNoProduct + QLatin1String(" to ") + cfx::kStateProductive,
                                   cfx::kStateProductive + QLatin1String(" to ") + cfx::kStateNoProduct}));
}

QTEST_GUILESS_MAIN(TestFactoryMessages)
#include "test_factory_messages.moc"
