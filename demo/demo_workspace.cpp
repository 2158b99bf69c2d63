/*
 * Prepares the directory a demo run works in and the files it starts from. makeDemoDirectory
 * returns a path without changing into it, while writeDemoFiles works on relative names, so the
 * caller must make that path the current directory in between. Both stop at the first failure and
 * leave the reason in error.
 */
#include "demo_workspace.h"

#include "settings/settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr int kMaxSameSecondRuns = 100;

} // namespace

QString makeDemoDirectory(const QString &requested, QString &error)
{
    if (!requested.isEmpty()) {
        // mkpath also succeeds on a directory that already exists, so a named directory can be
        // used again, with its earlier contents still there.
        if (!QDir().mkpath(requested)) {
            error = QStringLiteral("cannot create the directory %1").arg(requested);
            return QString();
        }
        return QFileInfo(requested).absoluteFilePath();
    }

    // honours XDG_CACHE_HOME, else ~/.cache
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString base = cache + QStringLiteral("/firmware-line-upgrade-demo");
    if (!QDir().mkpath(base)) {
        error = QStringLiteral("cannot create the directory %1").arg(base);
        return QString();
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // Within one second the first run gets the bare stamp, the next the stamp with -2, then -3, up
    // to -100. A mkdir that fails for another reason also uses up the tries and ends in the error
    // below.
    for (int run = 1; run <= kMaxSameSecondRuns; ++run) {
        const QString name = run == 1 ? stamp : QStringLiteral("%1-%2").arg(stamp).arg(run);
        // mkdir fails on an existing directory: each run gets one of its own
        if (QDir(base).mkdir(name))
            return QDir(base).absoluteFilePath(name);
    }
    error = QStringLiteral("cannot create a fresh directory under %1").arg(base);
    return QString();
}

bool writeDemoFiles(const QByteArray &image, bool fastLine, const QString &historyService, QString &error)
{
    QFile file(kSampleImageName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size()) {
        error = QStringLiteral("cannot write %1: %2").arg(QFileInfo(file).absoluteFilePath(), file.errorString());
        return false;
    }
    file.close();

    // written afresh, so that an earlier run's hand edits cannot keep the devices from showing
    QFile::remove(kConfigFileName);
    ensureConfigFile();
    writeConfigBool(kKeyRepeat, true);
    writeConfigBool(kKeyTestShow, true);
    if (fastLine)
        writeConfigBool(kKeyFastLine, true);
    if (!historyService.isEmpty())
        writeConfigString(kKeyHistoryService, historyService);
    writeConfigString(kKeyBinPath, QFileInfo(kSampleImageName).absoluteFilePath());
    // Reading the path back is the one check on the settings written above: an empty answer means
    // the file did not take them.
    if (readConfigString(kKeyBinPath).isEmpty()) {
        error = QStringLiteral("cannot write the settings file %1").arg(QFileInfo(kConfigFileName).absoluteFilePath());
        return false;
    }
    return true;
}
