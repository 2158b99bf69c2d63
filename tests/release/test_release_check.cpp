/*
 * Checks checkImage against a real list, signature and key folder on disk. Each test signs a fresh
 * list through ReleaseFixture in a folder of its own, then hands the two paths and the image bytes
 * to checkImage and looks at the refusal it returns. The table-driven test also damages the
 * fixture after signing, so release() has to run before put(). The other two tests leave the
 * fixture sound and vary the image or the paths.
 */
#include "release/release_check.h"
#include "release_fixture.h"
#include "support/working_dir.h"

#include <QtTest>

// Lets the refusal travel through a QVariant, which the test table's columns and QFETCH need.
// ListState has the same declaration in the fixture header.
Q_DECLARE_METATYPE(ReleaseRefusal)

class TestReleaseCheck : public QObject
{
    Q_OBJECT

private slots:
    void checksAnImage_data()
    {
        QTest::addColumn<ListState>("state");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<ReleaseRefusal>("refusal");

        QTest::newRow("a listed image") << ListState::Sound << true << ReleaseRefusal::None;
        // The list and its signature are sound here, so the refusal can come from the image alone.
        QTest::newRow("an unlisted image") << ListState::Sound << false << ReleaseRefusal::NotListed;
        QTest::newRow("list changed after signing") << ListState::ChangedAfterSigning << true
                                                    << ReleaseRefusal::SignatureInvalid;
        QTest::newRow("signature by an unknown key") << ListState::SignedByUnknownKey << true
                                                     << ReleaseRefusal::SignatureInvalid;
        // A cut inside an entry breaks the list's form, so it counts as unreadable. The next row's
        // cut leaves a well-formed list, and there it is the signature that fails.
        QTest::newRow("list truncated inside an entry") << ListState::TruncatedMidEntry << true
                                                        << ReleaseRefusal::ListUnreadable;
        // the image left on the cut list is still refused
        QTest::newRow("list truncated after a whole entry") << ListState::TruncatedAtLineEnd << true
                                                            << ReleaseRefusal::SignatureInvalid;
        QTest::newRow("signature missing") << ListState::SignatureMissing << true
                                           << ReleaseRefusal::SignatureInvalid;
        QTest::newRow("signature replaced by a FIFO") << ListState::SignatureFifo << true
                                                      << ReleaseRefusal::SignatureInvalid;
        QTest::newRow("list replaced by a FIFO") << ListState::ListFifo << true << ReleaseRefusal::ListUnreadable;
        QTest::newRow("list replaced by a directory") << ListState::ListDirectory << true
                                                      << ReleaseRefusal::ListUnreadable;
        QTest::newRow("missing key folder") << ListState::KeyFolderMissing << true << ReleaseRefusal::KeysMissing;
        // The FIFO must neither block the check nor hide the real key beside it.
        QTest::newRow("a FIFO among the keys is passed over") << ListState::FifoAmongKeys << true
                                                              << ReleaseRefusal::None;
    }

    void checksAnImage()
    {
        QFETCH(ListState, state);
        QFETCH(bool, listed);
        QFETCH(ReleaseRefusal, refusal);

        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray image = sampleImage('a');
        const QByteArray other = sampleImage('b');
        // The picked image is the second entry, so a check that looked at the first entry alone
        // would fail the released rows.
        release.release({sampleImage('c'), image});
        // Read before put(), which may change the list or replace it with something that is no
        // file. The hash expected further down is that of the list as signed.
        const QByteArray signedList = readFile(release.listPath());
        release.put(state);

        const ReleaseCheck check = checkImage(release.listPath(), release.keysDir(), listed ? image : other);
        QCOMPARE(check.refusal, refusal);
        QCOMPARE(check.released(), refusal == ReleaseRefusal::None);
        // A reason is present exactly when the image is refused, and the next check holds it to a
        // single line.
        QCOMPARE(check.reason.isEmpty(), check.released());
        QVERIFY2(!check.reason.contains(QLatin1Char('\n')), qPrintable(check.reason));
        // The image's hash is expected in refused rows too, whatever is wrong with the list or the
        // keys.
        QCOMPARE(check.imageSha256, QString::fromLatin1(QCryptographicHash::hash(listed ? image : other,
                                                                                QCryptographicHash::Sha256).toHex()));
        if (check.released()) {
            // what the unit's record is to name
            QCOMPARE(check.entry.label, QStringLiteral("LD-A1 2.4.0"));
            QCOMPARE(check.entry.model, QStringLiteral("LD-A1"));
            QCOMPARE(check.listSha256, QString::fromLatin1(QCryptographicHash::hash(signedList,
                                                                                   QCryptographicHash::Sha256).toHex()));
            QCOMPARE(check.signedBy, QStringLiteral("signer.pub"));
        }
    }

    // the hash is of the file as picked: the same image filled up to its region is another
    void theFilledImageIsNotTheReleasedOne()
    {
        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray image = sampleImage('a');
        release.release({image});
        QVERIFY(checkImage(release.listPath(), release.keysDir(), image).released());
        // The 5000 released bytes followed by 100 bytes of 0xff make 5100 bytes with another
        // SHA-256, so no entry matches. Any filling therefore has to come after the check.
        QCOMPARE(checkImage(release.listPath(), release.keysDir(), image + QByteArray(100, '\xff')).refusal,
                 ReleaseRefusal::NotListed);
    }

    void unsetPathsRefuse_data()
    {
        QTest::addColumn<bool>("listSet");
        QTest::addColumn<bool>("keysSet");
        QTest::addColumn<ReleaseRefusal>("refusal");
        QTest::newRow("no list named") << false << true << ReleaseRefusal::ListUnreadable;
        QTest::newRow("no key folder named") << true << false << ReleaseRefusal::KeysMissing;
    }

    void unsetPathsRefuse()
    {
        QFETCH(bool, listSet);
        QFETCH(bool, keysSet);
        QFETCH(ReleaseRefusal, refusal);
        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray image = sampleImage('a');
        release.release({image});
        // An unset path is passed as a null QString. The rest of the fixture is sound and the
        // image is listed, so the refusal can be traced to the one path left out.
        QCOMPARE(checkImage(listSet ? release.listPath() : QString(), keysSet ? release.keysDir() : QString(), image)
                     .refusal,
                 refusal);
    }
};

QTEST_MAIN(TestReleaseCheck)
#include "test_release_check.moc"
