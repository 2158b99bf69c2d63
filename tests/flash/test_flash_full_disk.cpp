#include "event_schema.h"
#include "flash_runner.h"

#include "../upgrade/attempt_driver.h"
#include "line/record_room.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QDir>
#include <QJsonObject>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// firmware-line-flash on a disk that is full, or fills while units are being flashed: no unit
// starts whose record the disk could not keep, and a record or failure log that still cannot
// be written is said unit by unit, never lost without a word.
//
// The disk is a small tmpfs mounted for the test: a real file system that answers ENOSPC and
// reports its free room as any disk does. A file-size limit would answer EFBIG and a signal
// instead, and leave the free room the check reads untouched. Mounting needs root, as CI
// runs; elsewhere the test is skipped.

namespace {

constexpr int kDiskMegabytes = 16;

// a tmpfs of kDiskMegabytes at a folder of its own, gone with it
class SmallDisk
{
public:
    SmallDisk()
    {
        if (::geteuid() != 0 || !folder.isValid())
            return;
        mounted = ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0,
                          QStringLiteral("size=%1m").arg(kDiskMegabytes).toLatin1().constData())
                  == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
    }

    bool isMounted() const { return mounted; }
    QString filePath(const QString &name) const { return folder.filePath(name); }

    // takes every byte left but `leave`, in pages, as another program's files would
    void fill(qint64 leave = 0)
    {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray page(4096, 'f');
        qint64 written = 0;
        const qint64 limit = qint64(kDiskMegabytes) * 1024 * 1024 - leave;
        while (written < limit && ::write(fd, page.constData(), size_t(page.size())) == page.size())
            written += page.size();
        ::close(fd);
    }

private:
    QTemporaryDir folder;
    bool mounted = false;
};

} // namespace

// the working directory, the small disk and the emulated bus of one test, or its skip
#define DISK_AND_BUS(dir, disk, usb)                          \
    ScopedWorkingDir dir;                                     \
    SmallDisk disk;                                           \
    if (!disk.isMounted())                                    \
        QSKIP("mounting a small tmpfs needs root");           \
    EmulatedLine usb;                                         \
    BOOT_REQUIRE_EMULATED_BUS(usb)

class TestFlashFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void fullBeforeTheFirstUnit();
    void fillsDuringTwoAttempts();
};

// room for less than one unit's record and log: the unit is not started, and the run says why
void TestFlashFullDisk::fullBeforeTheFirstUnit()
{
    DISK_AND_BUS(dir, disk, usb);
    const int hub = usb.bus().addHub(1);
    const auto device = usb.plug(familyDevice(QStringLiteral("SN-1")), hub, 1);
    QVERIFY(device);
    const QByteArray image = makeImage(6000, false, emu::kDefaultChipModel);
    const QString imagePath = writeImage(QStringLiteral("image.bin"), image);
    disk.fill(roomForUnit(image.size()) / 2);

    const FlashRunResult run = runFlash({"--image", imagePath, "--json", "--fast", "--history",
                                         disk.filePath(QStringLiteral("history.sqlite")), "--log-dir",
                                         disk.filePath(QStringLiteral("Log"))});
    QVERIFY2(run.exitCode == 3, qPrintable(run.out + run.err));
    QVERIFY2(run.err.contains(QStringLiteral("no room to keep records: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("device SN-1 on 1-%1.1 is not started").arg(hub)),
             qPrintable(run.err));
    QVERIFY(device->hidReports().isEmpty());
    QCOMPARE(run.events(QStringLiteral("attempt_begin")).size(), 0);
}

// the disk fills while two units are flashed, one to pass and one to fail: both records and
// the failure log are said on standard error with their unit and verdict
void TestFlashFullDisk::fillsDuringTwoAttempts()
{
    DISK_AND_BUS(dir, disk, usb);
    const int hub = usb.bus().addHub(2);
    emu::FamilyDeviceOptions failing = familyDevice(QStringLiteral("SN-B"));
    failing.bootLoader.chipModel = "LD-B2";
    QVERIFY(usb.plug(familyDevice(QStringLiteral("SN-A")), hub, 1));
    QVERIFY(usb.plug(failing, hub, 2));
    const QString imagePath = writeImage(QStringLiteral("image.bin"), makeImage(6000, false, emu::kDefaultChipModel));

    bool filled = false;
    const FlashRunResult run = runFlash(
        {"--image", imagePath, "--json", "--fast", "--port", QStringLiteral("1-%1.*").arg(hub), "--history",
         disk.filePath(QStringLiteral("history.sqlite")), "--log-dir", disk.filePath(QStringLiteral("Log"))},
        [&](const QString &out) {
            if (!filled && out.count(QStringLiteral("\"event\":\"attempt_begin\"")) == 2) {
                filled = true;
                disk.fill();
            }
        });
    QVERIFY(filled);
    // the history could not be written: a station fault, once both attempts have ended
    QVERIFY2(run.exitCode == 3, qPrintable(run.out + run.err));
    QCOMPARE(run.events(QStringLiteral("attempt_end")).size(), 2);
    QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("record not saved: started [^\\n]*, port 1-%1\\.1, "
                                                                "serial SN-A, success\\n").arg(hub))),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("record not saved: started [^\\n]*, port 1-%1\\.2, "
                                                                "serial SN-B, failure\\n").arg(hub))),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("(port 1-%1.2, serial SN-B) not saved in ").arg(hub)), qPrintable(run.err));
    // no half-written log takes a log's name
    QCOMPARE(QDir(disk.filePath(QStringLiteral("Log"))).entryList(QDir::Files), QStringList());
}

QTEST_MAIN(TestFlashFullDisk)
#include "test_flash_full_disk.moc"
