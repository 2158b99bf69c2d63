// Every failure log in tests/field-logs/ replayed against today's engine, in the standard and
// the fast line timing: each must still end as the one-line expectation beside it says
// ("failed 8 block 2", "did not restart 13"). A case is added by dropping a log NAME.log and
// its NAME.expected into the folder.

#include "replay_process.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

// "failed 8 block 2" as the replay's JSON gives an end
QString endOf(const QJsonObject &end)
{
    QString text = end.value(QStringLiteral("verdict")).toString() + QLatin1Char(' ')
        + QString::number(end.value(QStringLiteral("step")).toInt());
    if (!end.value(QStringLiteral("block")).isNull())
        text += QStringLiteral(" block %1").arg(end.value(QStringLiteral("block")).toInt());
    return text;
}

} // namespace

class TestFieldLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stillEndsAsExpected_data();
    void stillEndsAsExpected();

private:
    QMap<QString, ReplayRunResult> runs; // by "NAME standard" and "NAME fast"
};

// every replay at once: they spend their time waiting for the steps' periods
void TestFieldLogs::initTestCase()
{
    const QDir folder(QStringLiteral(FIELD_LOGS_DIR));
    // an expectation whose log went missing would pass unnoticed
    for (const QString &expectation : folder.entryList({QStringLiteral("*.expected")}, QDir::Files)) {
        const QString log = QFileInfo(expectation).completeBaseName() + QStringLiteral(".log");
        QVERIFY2(folder.exists(log), qPrintable(expectation + QStringLiteral(" stands without its ") + log));
    }
    QMap<QString, QProcess *> started;
    for (const QString &log : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        for (const QString &timing : {QStringLiteral("standard"), QStringLiteral("fast")}) {
            QStringList arguments{folder.filePath(log), QStringLiteral("--json")};
            if (timing == QLatin1String("fast"))
                arguments << QStringLiteral("--fast");
            started.insert(QFileInfo(log).completeBaseName() + QLatin1Char(' ') + timing, startReplay(arguments));
        }
    }
    for (auto it = started.cbegin(); it != started.cend(); ++it)
        runs.insert(it.key(), finishReplay(it.value()));
    QVERIFY2(!runs.isEmpty(), "tests/field-logs holds no log");
}

void TestFieldLogs::stillEndsAsExpected_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("expectationFile");
    const QDir folder(QStringLiteral(FIELD_LOGS_DIR));
    for (const QString &run : runs.keys())
        QTest::newRow(qPrintable(run)) << run << folder.filePath(run.section(QLatin1Char(' '), 0, 0) + QStringLiteral(".expected"));
}

void TestFieldLogs::stillEndsAsExpected()
{
    QFETCH(QString, run);
    QFETCH(QString, expectationFile);
    QFile file(expectationFile);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(expectationFile + QStringLiteral(": the expectation is missing")));
    const QString expected = QString::fromUtf8(file.readAll()).trimmed();
    static const QRegularExpression form(QStringLiteral("^(failed|did not restart|passed) \\d+( block \\d+)?$"));
    QVERIFY2(form.match(expected).hasMatch(),
             qPrintable(expectationFile + QStringLiteral(": expected one line such as \"failed 8 block 2\"")));

    const ReplayRunResult result = runs.value(run);
    const QJsonObject report = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QVERIFY2(!report.isEmpty(), qPrintable(result.err));
    // the log is the case it is filed as, and today's tool still ends there
    QCOMPARE(endOf(report.value(QStringLiteral("log")).toObject()), expected);
    QCOMPARE(endOf(report.value(QStringLiteral("today")).toObject()), expected);
    QCOMPARE(report.value(QStringLiteral("firstDifference")).toString(), QString());
    QCOMPARE(result.status, 0);
}

QTEST_GUILESS_MAIN(TestFieldLogs)
#include "test_field_logs.moc"
