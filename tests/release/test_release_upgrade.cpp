#include "upgrade/attempt_driver.h"
#include "operator/file_dialog.h"
#include "release_fixture.h"
#include "settings/settings.h"
#include "history/history_schema.h"
#include "support/emulated_line.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QCryptographicHash>
#include <QtTest>

// What UpGrade flashes on a line that flashes released images only. The image is read again
// at every UpGrade, and a refused reload keeps the image loaded before only while that one is
// still released: an image revoked, or a list broken, after the load is never flashed.

namespace {

enum class AfterLoad { Nothing, Revoked, ListBroken, UnlistedPicked };

} // namespace

Q_DECLARE_METATYPE(AfterLoad)

class TestReleaseUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void flashesReleasedImagesOnly_data()
    {
        QTest::addColumn<AfterLoad>("afterLoad");
        QTest::addColumn<QString>("message"); // after the UpGrade
        QTest::addColumn<bool>("flashed");

        QTest::newRow("a released image is flashed") << AfterLoad::Nothing << "start upgrade" << true;
        QTest::newRow("revoked after loading: not flashed") << AfterLoad::Revoked << "bin is empty" << false;
        QTest::newRow("list changed after loading: not flashed") << AfterLoad::ListBroken << "bin is empty" << false;
        // the refused reload keeps the released image, which is flashed
        QTest::newRow("an unlisted image picked after a released one")
            << AfterLoad::UnlistedPicked << "start upgrade" << true;
    }

    void flashesReleasedImagesOnly()
    {
        QFETCH(AfterLoad, afterLoad);
        QFETCH(QString, message);
        QFETCH(bool, flashed);

        ScopedWorkingDir dir;
        EmulatedLine usb;
        BOOT_REQUIRE_EMULATED_BUS(usb);
        const auto device = usb.plug(familyDevice(QStringLiteral("1")));
        QVERIFY(device);

        ReleaseFixture release(dir.path());
        const QByteArray image = makeImage(6000, false, emu::kDefaultChipModel);
        const QByteArray other = makeImage(7000, false, emu::kDefaultChipModel);
        release.release({image});
        writeConfigString(kKeyReleaseList, release.listPath());
        writeConfigString(kKeyReleaseKeys, release.keysDir());

        Boot boot;
        Operator op(boot);
        // with All Erase: the list holds the file as picked, the window the image filled
        op.chooseImage(writeImage(QStringLiteral("released.bin"), image), true);
        switch (afterLoad) {
        case AfterLoad::Nothing:
            break;
        case AfterLoad::Revoked:
            release.release({other});
            break;
        case AfterLoad::ListBroken:
            release.put(ListState::ChangedAfterSigning);
            break;
        case AfterLoad::UnlistedPicked:
            answerFileDialog(&boot, writeImage(QStringLiteral("unlisted.bin"), other));
            op.press(QStringLiteral("pushButton_File"));
            QCOMPARE(op.status(), QStringLiteral("image not released: not listed"));
            break;
        }
        op.scan();
        QVERIFY(!op.rows().isEmpty());
        op.upgrade();
        QCOMPARE(op.status(), message);

        const QString listSha256 = QString::fromLatin1(
            QCryptographicHash::hash(readFile(release.listPath()), QCryptographicHash::Sha256).toHex());
        if (flashed) {
            QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 30000);
            QCOMPARE(device->flash(), flashWith(loadedImage(image, true)));
            // the record names the release the flashed image was checked against
            const QList<AttemptRecord> records = HistoryFixture(dir.filePath(kHistoryFileName)).records();
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first().frontEnd, kFrontEndWindow);
            QCOMPARE(records.first().releaseLabel, QStringLiteral("LD-A1 2.4.0"));
            QCOMPARE(records.first().releaseListSha256, listSha256);
        } else {
            // the start stopped before the switch report: nothing reached the device
            QVERIFY(device->hidReports().isEmpty());
            QVERIFY(device->bootMessages().isEmpty());
            QCOMPARE(device->flash(), QByteArray(kOrdinaryRegion, char(0xFF)));
            QCOMPARE(op.successes() + op.failures(), 0);
            // nothing loaded: the start names no release
            const QList<AttemptRecord> records = HistoryFixture(dir.filePath(kHistoryFileName)).records();
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first().result, kResultNotStarted);
            QCOMPARE(records.first().releaseLabel, QString());
            QCOMPARE(records.first().releaseListSha256, QString());
        }
    }
};

QTEST_MAIN(TestReleaseUpgrade)
#include "test_release_upgrade.moc"
