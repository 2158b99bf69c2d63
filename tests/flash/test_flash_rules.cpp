/*
 * Runs the whole command on one emulated device under different mixtures of settings and options,
 * to show which of the two decides. A row uses short words for the files of two release fixtures;
 * the test replaces them with real paths, puts the settings into the working directory's settings
 * file and the options on the command line, and starts the run. A refused run must leave the
 * device and the history untouched, and an accepted one is judged by its record, its event and the
 * device's flash.
 */
#include "flash_runner.h"

#include "../upgrade/attempt_driver.h"
#include "release_fixture.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QtTest>

// firmware-line-flash keeps the line's rules of the settings file in its working directory, as
// the window does: its release gate (an option only narrows it) and its all-erase choice.

class TestFlashRules : public QObject
{
    Q_OBJECT

private slots:
    void settingsRulesHold_data();
    void settingsRulesHold();
};

void TestFlashRules::settingsRulesHold_data()
{
    QTest::addColumn<QStringList>("settings"); // keys of the window's settings file; "list"/"keys": the fixture's
    QTest::addColumn<QStringList>("options");  // "list"/"keys" of the settings' fixture, "own list"/"own keys" of another
    QTest::addColumn<bool>("onList");          // the image is on the settings' list
    QTest::addColumn<bool>("onOwnList");       // ... and on the options' own list
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("blocks");           // of the record; -1: no device touched

    const QStringList gate{"ReleaseList=list", "ReleaseKeys=keys"};
    const QStringList ownGate{"--release-list", "own list", "--release-keys", "own keys"};
    QTest::newRow("the settings' gate refuses an unlisted image") << gate << QStringList() << false << false << 2 << -1;
    QTest::newRow("the settings' gate lets a listed image through") << gate << QStringList() << true << false << 0
                                                                     << 256;
    // The image is on the list in this row, so the refusal comes from the keys not being set: half
    // a gate closes the run and does not open it.
    QTest::newRow("ReleaseList alone refuses every image")
        << QStringList{"ReleaseList=list"} << QStringList() << true << false << 2 << -1;
    // With both gates set, an image has to pass both. This row and the next put it on one of the
    // two lists, and neither is enough.
    QTest::newRow("an option's own list cannot widen the settings' gate") << gate << ownGate << false << true << 2
                                                                           << -1;
    QTest::newRow("an option's own list narrows the settings' gate") << gate << ownGate << true << false << 2 << -1;
    QTest::newRow("both gates let it through") << gate << ownGate << true << true << 0 << 256;
    QTest::newRow("the options' gate alone") << QStringList() << ownGate << false << false << 2 << -1;
    // The same 6000-byte image gives 256 blocks with all-erase on and 6 with it off, so the block
    // count shows which choice took effect.
    QTest::newRow("all erase unless told otherwise") << QStringList() << QStringList() << false << false << 0 << 256;
    QTest::newRow("--no-all-erase sends the file as it is")
        << QStringList() << QStringList{"--no-all-erase"} << false << false << 0 << 6;
    QTest::newRow("AllErase=false in the settings") << QStringList{"AllErase=false"} << QStringList() << false
                                                    << false << 0 << 6;
    // Unlike the gate, this choice is not a combination of the two: the option overrides the
    // settings file, here back to 256 blocks.
    QTest::newRow("--all-erase over AllErase=false")
        << QStringList{"AllErase=false"} << QStringList{"--all-erase"} << false << false << 0 << 256;
}

void TestFlashRules::settingsRulesHold()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, options);
    QFETCH(bool, onList);
    QFETCH(bool, onOwnList);
    QFETCH(int, exitCode);
    QFETCH(int, blocks);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(quickFamilyDevice(QStringLiteral("SN-G")));
    QVERIFY(device);
    const QByteArray image = makeImage(6000, false, emu::kDefaultChipModel);
    // Takes the image's place on a list when a row wants the image unlisted. The list then still
    // has an entry, so the refusal is about this image and not about an empty list.
    const QByteArray other = makeImage(5000, false, emu::kDefaultChipModel);
    QVERIFY(QDir().mkpath(QStringLiteral("line")) && QDir().mkpath(QStringLiteral("own")));
    ReleaseFixture line(dir.filePath(QStringLiteral("line")));
    ReleaseFixture own(dir.filePath(QStringLiteral("own")));
    line.release({onList ? image : other});
    own.release({onOwnList ? image : other}, QStringLiteral("LD-A1 own"));
    const QMap<QString, QString> paths{{"list", line.listPath()},
                                       {"keys", line.keysDir()},
                                       {"own list", own.listPath()},
                                       {"own keys", own.keysDir()}};
    for (const QString &setting : settings) {
        // A word found in paths becomes a path and anything else stays as it is:
        // "ReleaseList=list" writes line.listPath() under ReleaseList, while "AllErase=false"
        // writes "false".
        const QString value = setting.section(QLatin1Char('='), 1);
        writeConfigString(setting.section(QLatin1Char('='), 0, 0), paths.value(value, value));
    }
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    QStringList arguments{"--image", imagePath, "--json", "--fast"};
    for (const QString &option : options)
        arguments << paths.value(option, option);

    const FlashRunResult run = runFlash(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    const QList<AttemptRecord> records = HistoryFixture(dir.filePath(QStringLiteral("history.sqlite"))).records();
    if (blocks < 0) {
        // refused before any device was touched
        QVERIFY2(run.err.contains(QLatin1String("image not released")), qPrintable(run.err));
        QVERIFY(device->hidReports().isEmpty());
        QVERIFY(records.isEmpty());
        return;
    }
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().blockTotal, blocks);
    QCOMPARE(records.first().allErase, blocks == 256);
    QCOMPARE(device->flash(), flashWith(image));
    // The hash is that of the 6000 bytes in the file, also in the rows where all-erase makes the
    // record count 256 blocks.
    QCOMPARE(run.events(QStringLiteral("attempt_end")).first().value(QLatin1String("image_sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
}

QTEST_MAIN(TestFlashRules)
#include "test_flash_rules.moc"
