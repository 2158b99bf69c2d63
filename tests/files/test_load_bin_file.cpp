#include "app/boot.h"
#include "operator/file_dialog.h"
#include "operator/window_operator.h"
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QtTest>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

#include <sys/stat.h>

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMissing = -1;
constexpr qint64 kFifo = -2;
constexpr qint64 kDirectory = -3;

const QString kOrdinaryStyle = QStringLiteral("background-color: white ");
const QString kBootStyle = QStringLiteral("background-color: green ");

// writes an image of `size` bytes in the working directory: the boot flag at byte 15 and
// `declared` in bytes 28 to 31 (as far as the file reaches), the rest left sparse
QString makeImage(const QString &name, qint64 size, char bootFlag, quint32 declared)
{
    QByteArray head(32, '\x5a');
    head[15] = bootFlag;
    for (int i = 0; i < 4; ++i)
        head[28 + i] = char(declared >> (8 * i) & 0xff);
    head.truncate(int(qMin<qint64>(size, head.size())));

    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(size))
        qFatal("cannot write the image %s", qPrintable(name));
    return QFileInfo(file).absoluteFilePath();
}

// presses the File button and answers its dialog with `path` (empty: cancel)
void chooseFile(Boot &boot, const QString &path, DialogSeen *seen = nullptr)
{
    answerFileDialog(&boot, path, seen);
    QVERIFY(QMetaObject::invokeMethod(&boot, "on_pushButton_File_clicked"));
}

QString storedBinPath()
{
    return QSettings(kConfigFileName, QSettings::IniFormat).value("NQ_CONFIG/BinPath").toString();
}

// what the operator sees of the loaded image
struct Shown
{
    QString message;
    int progressMaximum;
    QString bootStyle;
    QString path;
};

Shown shown(Boot &boot)
{
    const WindowOperator window(&boot);
    return {window.status(), window.progressBar()->maximum(),
            window.need<QPushButton>("pushButton_BootFlag")->styleSheet(), window.imagePath()};
}

} // namespace

class LoadBinFileTest : public QObject
{
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
    void refusesAndKeepsLoadedImage_data();
    void refusesAndKeepsLoadedImage();
    void dialogStartsAtLastImage();
};

void LoadBinFileTest::loads_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<char>("bootFlag");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<int>("progressMaximum");
    QTest::addColumn<QString>("bootStyle");

    QTest::newRow("5000-byte ordinary image filled to 256 blocks")
        << qint64(5000) << '\0' << true << 256 + 13 << kOrdinaryStyle;
    QTest::newRow("5000-byte boot image filled to 224 blocks")
        << qint64(5000) << '1' << true << 224 + 13 << kBootStyle;
    QTest::newRow("5000-byte image unfilled: 5 blocks")
        << qint64(5000) << '\0' << false << 5 + 13 << kOrdinaryStyle;
    QTest::newRow("5000-byte boot image unfilled: 5 blocks")
        << qint64(5000) << '1' << false << 5 + 13 << kBootStyle;
    QTest::newRow("boot flag 0x01 marks an ordinary image")
        << qint64(5000) << '\x01' << true << 256 + 13 << kOrdinaryStyle;
    QTest::newRow("exact multiple of 1024 gets no extra block")
        << qint64(4096) << '\0' << false << 4 + 13 << kOrdinaryStyle;
    QTest::newRow("300000-byte image is not cut")
        << qint64(300000) << '\0' << true << 293 + 13 << kOrdinaryStyle;
    QTest::newRow("ordinary image reaching address 0xffffff")
        << qint64(0x1000000) << '\0' << true << 16384 + 13 << kOrdinaryStyle;
}

void LoadBinFileTest::loads()
{
    QFETCH(qint64, size);
    QFETCH(char, bootFlag);
    QFETCH(bool, erase);
    QFETCH(int, progressMaximum);
    QFETCH(QString, bootStyle);

    ScopedWorkingDir dir;
    Boot boot;
    WindowOperator(&boot).need<QCheckBox>("checkBox_erase")->setChecked(erase);
    const QString path = makeImage("image.bin", size, bootFlag, quint32(size));

    chooseFile(boot, path);

    const Shown after = shown(boot);
    QCOMPARE(after.message, QString("open file sucess"));
    QCOMPARE(WindowOperator(&boot).need<QProgressBar>("progressBar")->minimum(), 0);
    QCOMPARE(after.progressMaximum, progressMaximum);
    QCOMPARE(after.bootStyle, bootStyle);
    QCOMPARE(after.path, path);
    QCOMPARE(storedBinPath(), path);
}

void LoadBinFileTest::refusesAndKeepsLoadedImage_data()
{
    QTest::addColumn<QString>("name");  // empty: the dialog is cancelled
    QTest::addColumn<qint64>("size");   // kMissing, kFifo, kDirectory: no image file
    QTest::addColumn<char>("bootFlag");
    QTest::addColumn<quint32>("declared");
    QTest::addColumn<QString>("message");

    QTest::newRow("dialog cancelled") << "" << qint64(0) << '\0' << 0u << "file path is error";
    QTest::newRow("file that cannot be opened")
        << "missing.bin" << kMissing << '\0' << 0u << "file can not open";
    // opening a FIFO would wait for a writer, with the window frozen
    QTest::newRow("a FIFO") << "fifo.bin" << kFifo << '\0' << 0u << "file can not open";
    QTest::newRow("a directory") << "folder.bin" << kDirectory << '\0' << 0u << "file can not open";
    QTest::newRow("5000 bytes declaring 00 00 13 88")
        << "swapped.bin" << qint64(5000) << '\0' << 0x88130000u << "file size is wrong";
    QTest::newRow("31 bytes whose partial size field reads as 31")
        << "short.bin" << qint64(31) << '\0' << 31u << "file size is wrong";
    QTest::newRow("empty file") << "empty.bin" << qint64(0) << '1' << 0u << "file is empty";
    QTest::newRow("ordinary image one byte past address 0xffffff")
        << "wide.bin" << qint64(0x1000001) << '\0' << 0x1000001u << "file is too large";
    QTest::newRow("boot image one byte past address 0xffffff from 0x8000")
        << "wideboot.bin" << qint64(0xff8001) << '1' << 0xff8001u << "file is too large";
    QTest::newRow("3 GiB file declaring its size")
        << "huge.bin" << 3 * kGiB << '\0' << quint32(3 * kGiB) << "file is too large";
}

void LoadBinFileTest::refusesAndKeepsLoadedImage()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(char, bootFlag);
    QFETCH(quint32, declared);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    Boot boot;
    WindowOperator(&boot).need<QCheckBox>("checkBox_erase")->setChecked(false);
    const QString previous = makeImage("previous.bin", 5000, '1', 5000);
    chooseFile(boot, previous);
    const Shown before = shown(boot);
    QCOMPARE(before.progressMaximum, 5 + 13);
    QCOMPARE(before.bootStyle, kBootStyle);

    QString path;
    if (size == kFifo)
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(name)).constData(), 0600), 0);
    if (size == kDirectory)
        QVERIFY(QDir(dir.path()).mkdir(name));
    if (!name.isEmpty())
        path = size < 0 ? dir.filePath(name) : makeImage(name, size, bootFlag, declared);
    chooseFile(boot, path);

    const Shown after = shown(boot);
    QCOMPARE(after.message, message);
    QCOMPARE(after.progressMaximum, before.progressMaximum);
    QCOMPARE(after.bootStyle, before.bootStyle);
    QCOMPARE(after.path, previous);
    QCOMPARE(storedBinPath(), previous);
}

void LoadBinFileTest::dialogStartsAtLastImage()
{
    ScopedWorkingDir dir;
    Boot boot;
    QVERIFY(QDir(dir.path()).mkdir("images"));
    const QString path = makeImage("images/a.bin", 5000, '\0', 5000);

    DialogSeen first;
    chooseFile(boot, path, &first);
    QCOMPARE(first.title, QString("Open File"));
    QCOMPARE(first.filters, QStringList{"Bin File(*.bin)"});

    DialogSeen second;
    chooseFile(boot, QString(), &second);
    QCOMPARE(second.directory, dir.filePath("images"));
    QCOMPARE(second.preselected, QStringList{path});
    // a cancelled dialog forgets nothing that was stored
    QCOMPARE(storedBinPath(), path);
}

QTEST_MAIN(LoadBinFileTest)
#include "test_load_bin_file.moc"
