/*
 * Runs the shared front-end rows against the command. A row becomes an argument list, which the
 * command's own parser turns into options for a FlashRun, and the run's JSON report goes to two
 * memory buffers. The verdicts and texts are then read back out of those buffers. A front end can
 * be started again after stop(), and the buffers carry over.
 */
#include "flash_options.h"
#include "flash_run.h"
#include "front_end_cases.h"
#include "hid/hid_channel.h"
#include "json_report.h"
#include "settings/settings.h"

#include <QBuffer>
#include <QtTest>

// The line's rules in firmware-line-flash: the window's settings file in its working directory,
// its release and port options, and --wait taking unit after unit.

namespace {

class CommandFrontEnd : public FrontEnd
{
public:
    QString cannotRun(const FrontEndCase &row) const override
    {
        if (row.scene == LineScene::InBootLoader)
            return QStringLiteral("firmware-line-flash takes units in their firmware only: one in its boot loader "
                                  "is left to the station and the window");
        return QString();
    }

    void start(FrontEndBench &bench) override
    {
        hidInitialise();
        for (auto it = bench.settings.cbegin(); it != bench.settings.cend(); ++it)
            writeConfigString(it.key(), it.value());
        QStringList arguments{"--image", bench.imagePath, "--json"};
        if (bench.row.optionsGate)
            arguments << "--release-list" << bench.optionsList << "--release-keys" << bench.optionsKeys;
        // A single unit is the form without --wait. A port that is not allowed is tested by naming
        // position 2 alone, and the other scenes wait for two units.
        if (bench.row.scene == LineScene::PortNotAllowed)
            arguments << "--port" << bench.position(2) << "--wait";
        else if (bench.row.scene != LineScene::OneUnit)
            arguments << "--wait" << "--count" << "2";
        FlashOptions options;
        QString message;
        QCOMPARE(parseFlashOptions(arguments, options, message), FlashCommand::Run);
        // started again: what it said before stays
        if (!out.isOpen()) {
            out.open(QIODevice::WriteOnly);
            err.open(QIODevice::WriteOnly);
        }
        report = std::make_unique<JsonReport>(out, err);
        run = std::make_unique<FlashRun>(options, *report);
        run->start();
    }

    // This matches the report's raw text, with no blank after the colon, so two finished attempts
    // give 2.
    int verdicts() override { return out.data().count("\"event\":\"attempt_end\""); }
    QStringList texts() override
    {
        return QString::fromUtf8(out.data() + err.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void stop() override
    {
        // The run is destroyed only once it has finished; on a timeout the macro returns first and
        // run stays set.
        if (run && !run->isFinished()) {
            run->stop();
            QTRY_VERIFY_WITH_TIMEOUT(run->isFinished(), 30000);
        }
        run.reset();
    }

private:
    QBuffer out;
    QBuffer err;
    std::unique_ptr<RunReport> report;
    // Declared last and so destroyed first, before the report and the buffers.
    std::unique_ptr<FlashRun> run;
};

} // namespace

class TestCommandCases : public QObject
{
    Q_OBJECT

private slots:
    void decidesAsEveryFrontEnd_data() { addFrontEndRows(); }
    void decidesAsEveryFrontEnd() { decideFrontEndRow<CommandFrontEnd>(); }
};

QTEST_MAIN(TestCommandCases)
#include "test_command_cases.moc"
