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
    void loadsReleasedImagesOnly_data() { addReleaseGateRows(QString()); }

    void loadsReleasedImagesOnly()
    {
        QFETCH(ListState, state);
        QFETCH(bool, listed);
        QFETCH(QString, settings);
        QFETCH(QString, message);

        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray listedImage = sampleImage('a');
        release.release({listedImage});
        const QString image = writeFile(QStringLiteral("image.bin"), listed ? listedImage : sampleImage('u'));
        release.put(state);
        const QString listPath = settings.contains(QLatin1String("ReleaseList")) ? release.listPath() : QString();
        const QString keysDir = settings.contains(QLatin1String("ReleaseKeys")) ? release.keysDir() : QString();

        StationJob job;
        const QString error = loadStationImage(image, true, job, ReleaseGates({listPath, keysDir}));
        ListedDevice device;
        device.text = QStringLiteral("Line Device");
        const AttemptRecord record = startRecord(stationRecordStart(
            job, job.admitted, QDateTime::currentDateTimeUtc(), QStringLiteral("1-1.3"), device, QStringLiteral("0001")));
        if (!message.isEmpty()) {
            QVERIFY2(error.startsWith(image + QStringLiteral(": ") + message), qPrintable(error));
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
