#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// The desktop entry starts the tool through a launcher that moves into a data directory of
// the user's own, since the tool keeps its settings file and its Log directory in the working
// directory. The launcher is run here as installed, with a stand-in for the tool where the
// package puts it (libexec/firmware-line-upgrade/ beside bin/) that records the directory it
// was started in.

namespace {

constexpr auto kLauncherName = "firmware-line-upgrade";

bool writeExecutable(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestDesktopLauncher : public QObject
{
    Q_OBJECT

private slots:
    void startsTheToolInTheUsersDataDirectory_data();
    void startsTheToolInTheUsersDataDirectory();
};

void TestDesktopLauncher::startsTheToolInTheUsersDataDirectory_data()
{
    QTest::addColumn<QString>("xdgDataHome");   // relative to the scratch directory, "-" when unset
    QTest::addColumn<QString>("expectedDir");   // relative to the scratch directory

    QTest::newRow("no XDG_DATA_HOME: under ~/.local/share")
        << "-" << "home/.local/share/firmware-line-upgrade";
    QTest::newRow("XDG_DATA_HOME set: under it")
        << "data" << "data/firmware-line-upgrade";
    QTest::newRow("XDG_DATA_HOME empty: under ~/.local/share")
        << "" << "home/.local/share/firmware-line-upgrade";
    QTest::newRow("XDG_DATA_HOME relative: ignored")
        << "relative" << "home/.local/share/firmware-line-upgrade";
}

void TestDesktopLauncher::startsTheToolInTheUsersDataDirectory()
{
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expectedDir);

    ScopedWorkingDir scratch;
    const QString root = QDir(scratch.path()).canonicalPath();
    const QString binDir = root + QStringLiteral("/bin");
    const QString toolDir = root + QStringLiteral("/libexec/firmware-line-upgrade");
    QVERIFY(QDir().mkpath(binDir));
    QVERIFY(QDir().mkpath(toolDir));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/home")));

    QFile launcherSource(QStringLiteral(LAUNCHER_FILE));
    QVERIFY2(launcherSource.open(QIODevice::ReadOnly), qPrintable(launcherSource.fileName()));
    QVERIFY(writeExecutable(binDir + QLatin1Char('/') + QLatin1String(kLauncherName), launcherSource.readAll()));
    // the tool, installed out of PATH
    const QString record = root + QStringLiteral("/started-in");
    QVERIFY(writeExecutable(toolDir + QStringLiteral("/boot"),
                            "#!/bin/sh\npwd -P > '" + record.toUtf8() + "'\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("PATH"), binDir + QStringLiteral(":/usr/bin:/bin"));
    if (xdgDataHome == QLatin1String("-"))
        env.remove(QStringLiteral("XDG_DATA_HOME"));
    else if (xdgDataHome.isEmpty() || xdgDataHome == QLatin1String("relative"))
        env.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
    else
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QLatin1Char('/') + xdgDataHome);

    // started from the home directory, as a desktop would start it
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(root + QStringLiteral("/home"));
    launcher.setProgram(binDir + QLatin1Char('/') + QLatin1String(kLauncherName));
    launcher.start();
    QVERIFY(launcher.waitForFinished(30000));
    QVERIFY2(launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0,
             launcher.readAllStandardError().constData());

    QFile started(record);
    QVERIFY2(started.open(QIODevice::ReadOnly), "the tool was not started");
    QCOMPARE(QString::fromUtf8(started.readAll()).trimmed(), root + QLatin1Char('/') + expectedDir);
}

QTEST_GUILESS_MAIN(TestDesktopLauncher)
#include "test_desktop_launcher.moc"
