#pragma once

#include <QByteArray>
#include <QString>

// The demo's own working directory and the files it puts there before the window starts:
// the sample image and the tool's settings file, so that nothing of a real installation
// (its settings, images or logs) is read or written.

inline const QString kSampleImageName = QStringLiteral("sample-firmware.bin");

// `requested` (created when missing), or a fresh directory under
// ${XDG_CACHE_HOME:-~/.cache}/firmware-line-upgrade-demo/; the absolute path, or empty with
// the reason in `error`
QString makeDemoDirectory(const QString &requested, QString &error);

// writes the image as sample-firmware.bin into the current directory, and the settings file
// afresh: the tool's defaults plus Repeat and TestShow on, BinPath at the image and, with
// `fastLine`, FastLine=true and, with a `historyService`, HistoryService=<that name>;
// false with the reason in `error`
bool writeDemoFiles(const QByteArray &image, bool fastLine, const QString &historyService, QString &error);
