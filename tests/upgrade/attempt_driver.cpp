/*
 * Makes the images, works out from an image what a successful attempt should send and leave in
 * flash, and operates the window. Byte 15 of the image decides the base address throughout, so
 * loadedImage, flashWith and successfulExchange need the image with its header. Image names and
 * the Log folder are resolved against the current directory, which a test has to set first. An
 * attempt runs in the order image, scan, upgrade.
 */
#include "attempt_driver.h"
#include "emulator/boot_loader_model.h"
#include "operator/file_dialog.h"
#include "support/wire_oracle.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QtTest>

namespace {

int baseOf(const QByteArray &image)
{
    return image.at(15) == '1' ? kBootBase : 0;
}

} // namespace

QByteArray makeImage(int size, bool boot, const QByteArray &model)
{
    QByteArray image(size, '\0');
    // The remainder is at most 250, so 0xFF never occurs and filling stays distinguishable. Byte 0
    // becomes 1 and byte 1024 becomes 142, so swapped blocks show.
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + i / 1024 + 1) % 251);
    image[15] = boot ? '1' : '0';
    image.replace(16, 8, model.leftJustified(8, '\0', true));
    image.replace(28, 4, le32(quint32(size)));
    return image;
}

QByteArray loadedImage(const QByteArray &image, bool erase)
{
    const int region = baseOf(image) ? kBootRegion : kOrdinaryRegion;
    if (!erase || image.size() >= region)
        return image;
    return image + QByteArray(region - image.size(), char(0xFF));
}

QByteArray flashWith(const QByteArray &loaded)
{
    QByteArray flash(kOrdinaryRegion, char(0xFF));
    // Overwrites in place; the flash keeps its 256 KiB only while base and size together stay
    // within it.
    flash.replace(baseOf(loaded), loaded.size(), loaded);
    return flash;
}

QStringList successfulExchange(const QByteArray &loaded, bool imageInfoQuery)
{
    const int base = baseOf(loaded);
    const auto address = [](int value) { return QStringLiteral("0x%1").arg(value, 6, 16, QLatin1Char('0')); };
    QStringList names;
    if (base)
        names << "VER" << "KEY";
    names << "CHP" << "set params" << "<PWO" << "KSTA";
    // Rounds up: 3000 bytes make 3 blocks. Block 0 skips the first 16 bytes, giving for an
    // ordinary image 0x000010+1008, 0x000400+1024 and 0x000800+952.
    const int blocks = (loaded.size() + 1023) / 1024;
    for (int block = 0; block < blocks; ++block) {
        const int start = block == 0 ? 16 : block * 1024;
        const int size = qMin(block == 0 ? 1008 : 1024, loaded.size() - start);
        names << QStringLiteral("frame %1+%2").arg(address(base + start)).arg(size);
    }
    names << QStringLiteral("end %1").arg(address(base)) << "STP";
    if (base && imageInfoQuery)
        names << "INF";
    names << "ZRST";
    return names;
}

QString writeSmallImage(bool boot)
{
    return writeImage(QStringLiteral("image.bin"), makeImage(3000, boot, emu::kDefaultChipModel));
}

void Operator::startAttempt(const QString &imagePath, bool erase)
{
    chooseImage(imagePath, erase);
    scan();
    upgrade();
}

QString writeImage(const QString &name, const QByteArray &image)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        qFatal("cannot write the image %s", qPrintable(name));
    return QFileInfo(file).absoluteFilePath();
}

QStringList failureLogs()
{
    QDir dir(QDir::currentPath() + QStringLiteral("/Log"));
    QStringList contents;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            contents << QString::fromUtf8(file.readAll());
    }
    return contents;
}

QList<int> receivedLineSizes(const QString &log)
{
    QList<int> sizes;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        // n bytes take 3n - 1 characters after the five of the prefix: "IN:  d2 43 48" has 13, and
        // (13 - 5 + 1) / 3 is 3.
        if (line.startsWith(QLatin1String("IN:  ")) && !line.contains(QLatin1Char('[')))
            sizes << (line.size() - 5 + 1) / 3;
    }
    return sizes;
}

void Operator::chooseImage(const QString &path, bool erase)
{
    need<QCheckBox>(QStringLiteral("checkBox_erase"))->setChecked(erase);
    answerFileDialog(&boot, path);
    press(QStringLiteral("pushButton_File"));
    // A mismatch is recorded as a failure but returns only from this method, so startAttempt still
    // goes on to scan.
    QCOMPARE(status(), QStringLiteral("open file sucess"));
}

void Operator::scan()
{
    press(QStringLiteral("pushButton_scan"));
}

void Operator::upgrade()
{
    press(QStringLiteral("pushButton_UpGrade"));
}

void Operator::toggleRepeat()
{
    press(QStringLiteral("pushButton_repeat"));
}

int Operator::progress() const
{
    return progressBar()->value();
}

int Operator::progressMaximum() const
{
    return progressBar()->maximum();
}
