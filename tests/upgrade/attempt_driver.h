#pragma once

#include "app/boot.h"
#include "operator/window_operator.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

// Drives the window as an operator does (File, All Erase, Scan, the row, UpGrade, Repeat)
// and reads what the operator sees; builds the images the tests flash.

constexpr int kOrdinaryRegion = 0x40000;
constexpr int kBootRegion = 0x38000;
constexpr int kBootBase = 0x8000;

// an image of `size` bytes: the boot flag in byte 15, `model` in bytes 16 to 23, the size in
// bytes 28 to 31, and elsewhere bytes that vary from block to block and hold no 0xFF
QByteArray makeImage(int size, bool boot, const QByteArray &model);
// the image as loaded: filled with 0xFF up to its region when All Erase is checked
QByteArray loadedImage(const QByteArray &image, bool erase);
// a flash of the family (256 KiB, erased) after `loaded` was written at its base
QByteArray flashWith(const QByteArray &loaded);
// what the boot loader should receive after the handshakes of one successful attempt
QStringList successfulExchange(const QByteArray &loaded, bool imageInfoQuery);
// writes `image` into the working directory; its absolute path
QString writeImage(const QString &name, const QByteArray &image);
// writes a 3000-byte image for the emulated devices' chip model as image.bin; its path
QString writeSmallImage(bool boot = false);

// the failure logs under Log/ of the working directory, oldest name first
QStringList failureLogs();
// the byte counts of the "IN:  " lines of a log, in order
QList<int> receivedLineSizes(const QString &log);

// the window's own operator, with the sequences the attempt tests repeat
class Operator : public WindowOperator
{
public:
    explicit Operator(Boot &boot) : WindowOperator(&boot), boot(boot) {}

    // All Erase as given, then File, answering the dialog with `path`
    void chooseImage(const QString &path, bool erase);
    void scan();
    void upgrade();
    // File (All Erase as given), Scan, UpGrade on the first row
    void startAttempt(const QString &imagePath, bool erase = false);
    void toggleRepeat();

    int progress() const;
    int progressMaximum() const;

private:
    Boot &boot;
};
