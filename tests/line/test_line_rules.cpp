/*
 * Checks the rules that need no device, in the order a unit meets them: settings are read from ini
 * text, an image file is admitted through the release gates, the bytes to send are made from it,
 * and a record is started and finished. The tests that touch files open a ScopedWorkingDir first,
 * because relative names such as image.bin and the window's settings file are looked up in the
 * working directory. The expected values are written out in the rows or worked out here with Qt.
 */
#include "files/image_rules.h"
#include "line/attempt_records.h"
#include "line/image_admission.h"
#include "line/line_settings.h"
#include "line/sent_image.h"
#include "release_fixture.h"
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QtTest>

// The rule book's pure side: the settings every front-end reads alike, which image is admitted
// through which gates, and what is sent of it.

namespace {

// Lower-case hexadecimal, worked out apart from the functions under test so that their hashes are
// compared with an independent value.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestLineRules : public QObject
{
    Q_OBJECT

private slots:
    void sameTextSameSettings_data();
    void sameTextSameSettings();
    void windowFileNotYetMade();
    void gates_data();
    void gates();
    void keyRemovedBetweenTwoUnits();
    void imageRules_data();
    void imageRules();
    void whatIsSent_data();
    void whatIsSent();
    void recordEnds_data();
    void recordEnds();
};

// the window's file (read by the window and the command) and the station's file give the same
// values from the same lines
void TestLineRules::sameTextSameSettings_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("allErase");
    QTest::addColumn<bool>("fastLine");
    QTest::addColumn<bool>("imageInfo");
    QTest::addColumn<int>("customVendor"); // -1: none

    // AllErase is the one flag here that is on when its key is absent, so a missing line must not
    // be read as false.
    QTest::newRow("nothing said: all erase, the rest off") << "" << true << false << false << -1;
    QTest::newRow("all erase off") << "AllErase=false" << false << false << false << -1;
    QTest::newRow("flags in other cases and with 0") << "AllErase=0\nFastLine=TRUE\nIsInfAck=yes" << false
                                                       << true << true << -1;
    // An empty value is not the same as a missing key: AllErase= turns off what would be on
    // without the line.
    QTest::newRow("an empty flag is off") << "AllErase=\nFastLine=" << false << false << false << -1;
    // QSettings drops blanks around a bare value but keeps those inside quotes, so \" false\"
    // arrives with its leading blank and the flag reader has to trim it itself. Untrimmed, it
    // would not be the word false.
    QTest::newRow("blanks around flags") << "AllErase= 0 \nFastLine=\" false\"\nIsInfAck= on " << false << true << true
                                         << -1;
    QTest::newRow("a custom vendor") << "CustomVID=0x1234" << true << false << false << 0x1234;
    // Text that is no number gives no vendor at all, not vendor 0, which would be a value in
    // range.
    QTest::newRow("a custom vendor that is no vendor ID") << "CustomVID=zz" << true << false << false << -1;
}

void TestLineRules::sameTextSameSettings()
{
    QFETCH(QString, lines);
    QFETCH(bool, allErase);
    QFETCH(bool, fastLine);
    QFETCH(bool, imageInfo);
    QFETCH(int, customVendor);

    ScopedWorkingDir dir;
    // The same lines are written under either group name, each in a file of its own, and must give
    // the same values.
    for (const QString &group : {kConfigGroup, QStringLiteral("STATION")}) {
        const QString path = dir.filePath(group + QStringLiteral(".ini"));
        writeFile(path, QStringLiteral("[%1]\nReleaseList=list\nReleaseKeys=keys\n%2\n").arg(group, lines).toUtf8());
        const LineSettings line = readLineSettings(path, group);
        QCOMPARE(line.allErase, allErase);
        QCOMPARE(line.fastLine, fastLine);
        QCOMPARE(line.imageInfoWanted, imageInfo);
        QCOMPARE(line.customVendor.has_value(), customVendor >= 0);
        // The comparison above returns from the test on a mismatch, so the optional is known to
        // hold a value when it is dereferenced here.
        if (customVendor >= 0)
            QCOMPARE(int(*line.customVendor), customVendor);
        QCOMPARE(line.releaseList, QStringLiteral("list"));
        QCOMPARE(line.releaseKeys, QStringLiteral("keys"));
    }
    // the window's own accessor reads a flag as the line does
    writeFile(kConfigFileName, QStringLiteral("[%1]\n%2\n").arg(kConfigGroup, lines).toUtf8());
    // These accessors take no path, which is why the lines were written once more, under the
    // window's own file name in the working directory.
    QCOMPARE(readConfigBool(kKeyFastLine), fastLine);
    QCOMPARE(readConfigBool(kKeyIsInfAck), imageInfo);
    QCOMPARE(readWindowLineSettings().fastLine, fastLine);
}

// before the window has made its file, the command lists the vendors of a new file; a file
// without HomeVID lists no home vendor's device
void TestLineRules::windowFileNotYetMade()
{
    ScopedWorkingDir dir;
    QCOMPARE(readWindowLineSettings().homeVendor, std::optional<std::uint16_t>(0x7a3c));
    // Reading must not make the file as a side effect. The default vendor above came from no file,
    // while the lines below depend on one that exists without HomeVID.
    QVERIFY(!QFile::exists(kConfigFileName));
    writeFile(kConfigFileName, QStringLiteral("[%1]\nCustomVID=0x1234\n").arg(kConfigGroup).toUtf8());
    QCOMPARE(readWindowLineSettings().homeVendor, std::optional<std::uint16_t>());
    QCOMPARE(readWindowLineSettings().customVendor, std::optional<std::uint16_t>(0x1234));
}

// the settings' gate and the command line's: an image passes every gate that is on, so an
// option narrows what the settings allow and never widens it
void TestLineRules::gates_data()
{
    QTest::addColumn<QString>("settings"); // "list keys", "list", "keys", "": which halves are set
    QTest::addColumn<QString>("options");  // the same for the command line's gate, on its own list
    QTest::addColumn<bool>("onSettingsList");
    QTest::addColumn<bool>("onOptionsList");
    QTest::addColumn<QString>("message");  // empty: admitted

    QTest::newRow("no gate") << "" << "" << false << false << "";
    QTest::newRow("settings only, listed") << "list keys" << "" << true << false << "";
    // The image is on the options' list here, but that gate is off and its list must not count. If
    // the two lists were mixed up, this row would admit the image.
    QTest::newRow("settings only, not listed") << "list keys" << "" << false << true
                                               << "image not released: not listed";
    QTest::newRow("options only, listed") << "" << "list keys" << false << true << "";
    QTest::newRow("options only, not listed") << "" << "list keys" << true << false
                                              << "image not released: not listed";
    QTest::newRow("both, listed on both") << "list keys" << "list keys" << true << true << "";
    QTest::newRow("an option cannot widen the settings' gate")
        << "list keys" << "list keys" << false << true << "image not released: not listed";
    QTest::newRow("an option narrows the settings' gate")
        << "list keys" << "list keys" << true << false << "image not released: not listed";
    // Half a gate refuses everything instead of counting as no gate. With only the list set the
    // keys are missing, and in the next row, with only the keys set, the list cannot be read,
    // though the image is on both lists.
    QTest::newRow("the settings' list alone refuses everything")
        << "list" << "list keys" << true << true << "image not released: release keys missing";
    QTest::newRow("the settings' keys alone refuse everything")
        << "keys" << "" << true << true << "image not released: release list unreadable";
}

// Builds two complete releases, then switches each gate on or off by passing its paths or empty
// strings. The lists always exist on disk, so a refusal comes from what the gates were told and
// not from a fixture left out.
void TestLineRules::gates()
{
    QFETCH(QString, settings);
    QFETCH(QString, options);
    QFETCH(bool, onSettingsList);
    QFETCH(bool, onOptionsList);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    QDir().mkpath(QStringLiteral("settings"));
    QDir().mkpath(QStringLiteral("options"));
    // Each release has its own folder, so that one does not overwrite the list or keys of the
    // other.
    ReleaseFixture settingsList(dir.filePath(QStringLiteral("settings")));
    ReleaseFixture optionsList(dir.filePath(QStringLiteral("options")));
    const QByteArray image = sampleImage('a');
    const QByteArray other = sampleImage('o');
    // A list without the image holds another image instead of none, so the refusal tested is \"not
    // listed\" and not one for an empty list.
    settingsList.release({onSettingsList ? image : other});
    optionsList.release({onOptionsList ? image : other}, QStringLiteral("LD-A1 option"));
    // The halves are found by substring: \"list keys\" sets both paths, \"list\" leaves the keys'
    // folder empty, and an empty text leaves both empty, which is a gate that is off.
    const auto gate = [](const QString &halves, const ReleaseFixture &release) {
        return ReleaseGate{halves.contains(QLatin1String("list")) ? release.listPath() : QString(),
                           halves.contains(QLatin1String("keys")) ? release.keysDir() : QString()};
    };
    // The order matters for the label checked at the end: the settings' gate comes first and the
    // command line's last.
    const ReleaseGates gates(gate(settings, settingsList), gate(options, optionsList));

    const ImageAdmission admission = admitImage(writeFile(QStringLiteral("image.bin"), image), gates);
    QCOMPARE(admission.text(), message);
    QCOMPARE(admission.admitted(), message.isEmpty());
    if (!admission.admitted()) {
        // A refused admission carries no bytes, so a caller that overlooks the refusal has nothing
        // to send.
        QVERIFY(admission.image.file.isEmpty());
        return;
    }
    QCOMPARE(admission.image.file, image);
    QCOMPARE(admission.image.fileSha256, sha256(image));
    // the record names the last gate's list, the one that narrowed it most
    const QString label = options.isEmpty() ? (settings.isEmpty() ? QString() : QStringLiteral("LD-A1 2.4.0"))
                                            : QStringLiteral("LD-A1 option");
    // With the command line's gate on, the label is \"LD-A1 option\"; with the settings' gate
    // alone it is \"LD-A1 2.4.0\", which the fixture uses when release() is given no label; with
    // no gate it is empty.
    QCOMPARE(admission.image.releaseLabel, label);
}

// the list and keys are read again before each unit: a key taken out of the folder stops the
// next unit, and putting it back lets the one after through
void TestLineRules::keyRemovedBetweenTwoUnits()
{
    ScopedWorkingDir dir;
    ReleaseFixture release(dir.path());
    const QByteArray image = sampleImage('a');
    release.release({image});
    const ReleaseGates gates(ReleaseGate{release.listPath(), release.keysDir()});
    const ImageAdmission first = admitImage(writeFile(QStringLiteral("image.bin"), image), gates);
    QVERIFY(first.admitted());

    const QString key = QDir(release.keysDir()).filePath(QStringLiteral("signer.pub"));
    // Kept so that the very same key can be put back further down.
    const QByteArray keyText = readFile(key);
    QVERIFY(QFile::remove(key));
    // The image and the gates object are those of the first admission and only the folder has
    // changed. A refusal here shows that the keys were read anew and not remembered.
    const ImageAdmission second = readmitImage(first.image, gates);
    QCOMPARE(second.text(), QStringLiteral("image not released: release keys missing"));

    writeFile(key, keyText);
    QVERIFY(readmitImage(first.image, gates).admitted());
    // with no gate on, nothing is read again
    QVERIFY(readmitImage(first.image, ReleaseGates()).admitted());
}

void TestLineRules::imageRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    QByteArray wrongSize = sampleImage('a');
    // Changes a byte of the size field and leaves the file's length alone, so the two no longer
    // agree.
    wrongSize[28] = char(0x01);
    QTest::newRow("a sound image") << sampleImage('a') << "";
    QTest::newRow("an empty file") << QByteArray() << "file is empty";
    QTest::newRow("a wrong size field") << wrongSize << "file size is wrong";
    // 20 bytes end before offset 28, where the row above changes the size field. The check must
    // answer with a refusal and not read past the end.
    QTest::newRow("too short for its size field") << QByteArray(20, 'x') << "file size is wrong";
}

void TestLineRules::imageRules()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    ScopedWorkingDir dir;
    // No gate is on, so the message can come only from opening the file or from the image rules.
    QCOMPARE(admitImage(writeFile(QStringLiteral("image.bin"), file), ReleaseGates()).text(), message);
    QCOMPARE(admitImage(QStringLiteral("missing.bin"), ReleaseGates()).text(), QStringLiteral("file can not open"));
    // A folder exists as a path but is refused with the same words as a missing file.
    QCOMPARE(admitImage(dir.path(), ReleaseGates()).text(), QStringLiteral("file can not open"));
}

// one file and one all-erase choice give the same blocks in every front-end
void TestLineRules::whatIsSent_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("boot");
    QTest::addColumn<bool>("allErase");
    QTest::addColumn<int>("sentSize");
    QTest::addColumn<int>("blocks");

    // A block is 1024 bytes and a part of one counts as a block: 6000 bytes are five full blocks
    // and 880 bytes more, so 6.
    QTest::newRow("6000 bytes as they are") << 6000 << false << false << 6000 << 6;
    // All erase fills the image up to 262144 bytes, which is 256 blocks of 1024.
    QTest::newRow("6000 bytes filled to the whole flash") << 6000 << false << true << 262144 << 256;
    // A boot image is filled only to the end of its own region, even with all erase on; filling it
    // to the whole flash would send far more than the region holds.
    QTest::newRow("a boot image filled to its region") << 6000 << true << true << int(kBootRegionSize)
                                                       << int(kBootRegionSize / 1024);
}

void TestLineRules::whatIsSent()
{
    QFETCH(int, size);
    QFETCH(bool, boot);
    QFETCH(bool, allErase);
    QFETCH(int, sentSize);
    QFETCH(int, blocks);

    QByteArray file(size, 'i');
    // The character at offset 15 is what isBootImage() goes by in these rows: '1' for a boot
    // image, '0' for any other.
    file[15] = boot ? '1' : '0';
    AdmittedImage image;
    image.file = file;
    image.bootImage = isBootImage(file);
    const AttemptImage sent = imageToSend(image, allErase);
    QCOMPARE(sent.bytes.size(), sentSize);
    QCOMPARE(sent.blockTotal, blocks);
    QCOMPARE(sent.bootImage, boot);
    QCOMPARE(sent.bytes.left(size), file);
    // Whatever follows the file's own bytes must be 0xFF. In the first row nothing is added, and
    // an empty tail is compared with an empty array.
    QCOMPARE(sent.bytes.mid(size), QByteArray(sentSize - size, char(0xFF)));
    QCOMPARE(sentSha256(sent), sha256(sent.bytes));

    // and the record of each front-end names it alike: by the file's hash, with the hash of
    // the bytes sent beside it
    image.path = QStringLiteral("/line/image.bin");
    image.fileSha256 = sha256(file);
    image.releaseLabel = QStringLiteral("LD-A1 2.4.0");
    for (const QString &frontEnd : {kFrontEndWindow, kFrontEndStation, kFrontEndFlash}) {
        RecordStart start;
        start.frontEnd = frontEnd;
        // Both IDs are packed in one number: the upper 16 bits are the vendor, 0x7a3c, and the
        // lower 16 the product, 0x0001, as checked below.
        start.deviceIds = 0x7a3c0001;
        start.image = recordImage(image, sent, allErase);
        const AttemptRecord record = startRecord(start);
        QCOMPARE(record.frontEnd, frontEnd);
        QCOMPARE(record.imagePath, image.path);
        QCOMPARE(record.imageSha256, sha256(file));
        QCOMPARE(record.imageSha256Of, kImageHashOfFile);
        QCOMPARE(record.sentSha256, sha256(sent.bytes));
        // The size recorded is that of the bytes sent, not of the file: 262144 for the 6000-byte
        // file with all erase. The hash above it is the file's.
        QCOMPARE(record.imageSize, qint64(sentSize));
        QCOMPARE(record.blockTotal, blocks);
        QCOMPARE(record.allErase, allErase);
        QCOMPARE(record.bootImage, boot);
        QCOMPARE(record.releaseLabel, image.releaseLabel);
        QCOMPARE(record.vendorId, quint16(0x7a3c));
        QCOMPARE(record.productId, quint16(0x0001));
    }
    // a start before any image was loaded names none
    RecordStart none;
    none.frontEnd = kFrontEndWindow;
    const AttemptRecord record = startRecord(none);
    QCOMPARE(record.imageSha256, QString());
    QCOMPARE(record.sentSha256, QString());
    QCOMPARE(record.imageSize, qint64(0));
}

// what a front-end adds at the verdict, over what the attempt recorded
void TestLineRules::recordEnds_data()
{
    QTest::addColumn<bool>("withLabel");
    QTest::addColumn<QString>("serialBefore");
    QTest::addColumn<QString>("serialAfter");

    QTest::newRow("the attempt's step label stays") << false << "SN-1" << "SN-1";
    QTest::newRow("the front-end's step label") << true << "SN-1" << "SN-1";
    QTest::newRow("a serial number learnt during the attempt") << false << "" << "SN-9";
}

// The attempt's record is the base and the front-end's end is laid over it: the message, log file
// and counts are taken over, the step label only when one is given, and the serial number only
// when none is known.
void TestLineRules::recordEnds()
{
    QFETCH(bool, withLabel);
    QFETCH(QString, serialBefore);
    QFETCH(QString, serialAfter);

    AttemptRecord attempt;
    attempt.stepLabel = QStringLiteral("ShakeHand out");
    attempt.deviceSerial = serialBefore;
    attempt.result = kResultFailure;
    RecordEnd end;
    end.statusMessage = QStringLiteral("upgrade fail 4");
    if (withLabel)
        end.stepLabel = QStringLiteral("chip model");
    end.logFile = QStringLiteral("26-12-16 18-11-44log.txt");
    end.successCount = 3;
    end.failCount = 1;
    // Offered in each row, but it may only fill a gap: SN-1 stays where the attempt had it, and
    // SN-9 appears where the serial number was empty.
    end.serialIfUnknown = QStringLiteral("SN-9");
    const AttemptRecord record = finishRecord(attempt, end);
    QCOMPARE(record.statusMessage, end.statusMessage);
    QCOMPARE(record.stepLabel, withLabel ? QStringLiteral("chip model") : QStringLiteral("ShakeHand out"));
    QCOMPARE(record.logFile, end.logFile);
    QCOMPARE(record.successCount, 3);
    QCOMPARE(record.failCount, 1);
    QCOMPARE(record.deviceSerial, serialAfter);
    // The end given here says nothing of the result, so the attempt's own must come through
    // unchanged.
    QCOMPARE(record.result, kResultFailure);
}

// Starts a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestLineRules)
#include "test_line_rules.moc"
