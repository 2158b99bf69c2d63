/*
 * Drives the window through two file picks in a scratch working directory. The first is made with
 * no release settings written, so it loads; the row then supplies the settings and the state of
 * the list, and the second pick is judged against them. The expected status text also decides the
 * rest: on success the window and the settings file both move to the new path, otherwise both stay
 * on the first.
 */
#include "app/boot.h"
#include "operator/file_dialog.h"
#include "operator/window_operator.h"
#include "release_fixture.h"
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QSettings>
#include <QtTest>

// The window's File button on a line that flashes released images only: a refused image
// goes the way of the other refusals, with a status text that says why.

namespace {

void chooseFile(Boot &boot, const QString &path)
{
    // The answer is arranged before the press, because the press is what asks for a file.
    answerFileDialog(&boot, path);
    WindowOperator(&boot).press(QStringLiteral("pushButton_File"));
}

QString storedBinPath()
{
    return QSettings(kConfigFileName, QSettings::IniFormat).value("NQ_CONFIG/BinPath").toString();
}

} // namespace

class TestReleaseWindow : public QObject
{
    Q_OBJECT

private slots:
    void loadsReleasedImagesOnly_data() { addReleaseGateRows(QStringLiteral("open file sucess")); }

    void loadsReleasedImagesOnly()
    {
        QFETCH(ListState, state);
        QFETCH(bool, listed);
        QFETCH(QString, settings);
        QFETCH(QString, message);

        ScopedWorkingDir dir;
        ReleaseFixture release(dir.path());
        const QByteArray listedImage = sampleImage('a');
        release.release({sampleImage('b'), listedImage});
        const QString previous = writeFile(QStringLiteral("previous.bin"), sampleImage('p'));
        const QString picked = writeFile(QStringLiteral("picked.bin"), listed ? listedImage : sampleImage('u'));

        Boot boot;
        const WindowOperator window(&boot);
        window.need<QCheckBox>(QStringLiteral("checkBox_erase"))->setChecked(false);
        // loaded before the line asked for released images
        chooseFile(boot, previous);
        QCOMPARE(window.status(), QStringLiteral("open file sucess"));
        window.progressBar()->setRange(0, 1); // told apart from what a load sets

        // `settings` is searched as text: a row naming both keys gets both written, and one naming
        // neither leaves both unset.
        if (settings.contains(QLatin1String("ReleaseList")))
            writeConfigString(kKeyReleaseList, QFileInfo(release.listPath()).fileName());
        if (settings.contains(QLatin1String("ReleaseKeys")))
            writeConfigString(kKeyReleaseKeys, release.keysDir());
        release.put(state);
        chooseFile(boot, picked);

        QCOMPARE(window.status(), message);
        const bool loaded = message == QLatin1String("open file sucess");
        QCOMPARE(window.imagePath(), loaded ? picked : previous);
        QCOMPARE(storedBinPath(), loaded ? picked : previous);
        // A load resizes the bar to 18 steps; after a refusal the maximum of 1 set above must
        // still be there.
        QCOMPARE(window.progressBar()->maximum(), loaded ? 5 + 13 : 1);
    }
};

QTEST_MAIN(TestReleaseWindow)
#include "test_release_window.moc"
