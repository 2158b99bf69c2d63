#include "release_fixture.h"
#include "station/station_image.h"
#include "station/station_record.h"
#include "support/working_dir.h"

#include <QCryptographicHash>
#include <QtTest>

// The line station's image on a line that flashes released images only: it is loaded once
// when the station starts, so a refusal means the station flashes nothing, and the reason
// names the image and why. A released image's label and the list's hash go into each record.

class TestReleaseStation : public QObject
{
    Q_OBJECT

private slots:
    void loadsReleasedImagesOnly_data()
    {
        QTest::addColumn<ListState>("state");
        QTest::addColumn<bool>("listed");      // the image is on the list
        QTest::addColumn<QString>("settings"); // the release keys the station's settings hold
        QTest::addColumn<QString>("refusal");  // empty: loaded

        const QString both = QStringLiteral("ReleaseList ReleaseKeys");
        QTest::newRow("a listed image") << ListState::Sound << true << both << QString();
        QTest::newRow("an unlisted image") << ListState::Sound << false << both << "image not released: not listed";
        QTest::newRow("list changed after signing") << ListState::ChangedAfterSigning << true << both
                                                    << "image not released: release list signature invalid";
        QTest::newRow("signature by an unknown key") << ListState::SignedByUnknownKey << true << both
                                                     << "image not released: release list signature invalid";
        QTest::newRow("truncated list") << ListState::TruncatedMidEntry << true << both
                                        << "image not released: release list unreadable";
        QTest::newRow("list replaced by a FIFO") << ListState::ListFifo << true << both
                                                 << "image not released: release list unreadable";
        QTest::newRow("list replaced by a directory") << ListState::ListDirectory << true << both
                                                      << "image not released: release list unreadable";
        QTest::newRow("missing key folder") << ListState::KeyFolderMissing << true << both
                                            << "image not released: release keys missing";
        QTest::newRow("no release settings: any image loads") << ListState::Sound << false << QString() << QString();
        QTest::newRow("ReleaseList alone") << ListState::Sound << true << "ReleaseList"
                                           << "image not released: release keys missing";
    }

    void loadsReleasedImagesOnly()
    {
        QFETCH(ListState, state);
        QFETCH(bool, listed);
        QFETCH(QString, settings);
        QFETCH(QString, refusal);

        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray listedImage = sampleImage('a');
        release.release({listedImage});
        const QString image = writeFile(QStringLiteral("image.bin"), listed ? listedImage : sampleImage('u'));
        release.put(state);
        const QString listPath = settings.contains(QLatin1String("ReleaseList")) ? release.listPath() : QString();
        const QString keysDir = settings.contains(QLatin1String("ReleaseKeys")) ? release.keysDir() : QString();

        StationJob job;
        const QString error = loadStationImage(image, true, job, listPath, keysDir);
        const AttemptRecord record = beginStationRecord(job, QDateTime::currentDateTimeUtc(),
                                                        QStringLiteral("1-1.3"), QStringLiteral("Line Device"),
                                                        QVariant(), QStringLiteral("0001"));
        if (!refusal.isEmpty()) {
            QVERIFY2(error.startsWith(image + QStringLiteral(": ") + refusal), qPrintable(error));
            QVERIFY(job.image.bytes.isEmpty());
            QVERIFY(record.releaseLabel.isEmpty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(job.image.bytes.size(), 256 * 1024); // filled to its region after the check
        if (listPath.isEmpty()) {
            QVERIFY(record.releaseLabel.isEmpty());
            QVERIFY(record.releaseListSha256.isEmpty());
            return;
        }
        QCOMPARE(record.releaseLabel, QStringLiteral("LD-A1 2.4.0"));
        QCOMPARE(record.releaseListSha256,
                 QString::fromLatin1(
                     QCryptographicHash::hash(readFile(listPath), QCryptographicHash::Sha256).toHex()));
    }
};

QTEST_GUILESS_MAIN(TestReleaseStation)
#include "test_release_station.moc"
