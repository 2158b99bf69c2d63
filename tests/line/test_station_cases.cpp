/*
 * Runs the shared front-end rows against the station, set up in steps: the settings file is
 * written and read back, the factory link opened, the image loaded into the job, and only then the
 * station made and started. A problem with the link or the image ends the start early and is kept
 * as a text. From then on signals do the work: verdicts are counted, and messages and the tiles'
 * step labels are collected for the row to judge.
 */
#include "factory/factory_link.h"
#include "front_end_cases.h"
#include "history/history_schema.h"
#include "hid/hid_channel.h"
#include "station/line_station.h"
#include "station/port_pipeline.h"
#include "station/station_image.h"
#include "station/window/station_factory.h"
#include "station/window/port_tile.h"
#include "station/window/station_settings.h"

#include <QLabel>
#include <QSettings>
#include <QtTest>

// The line's rules in the station: its settings file and release options, as its program reads
// them, and each port taking the units put on it.

namespace {

class StationFrontEnd : public FrontEnd
{
public:
    QString cannotRun(const FrontEndCase &) const override { return QString(); }

    void start(FrontEndBench &bench) override
    {
        hidInitialise();
        {
            // The inner block matters: the file is written out when this object is destroyed,
            // which has to happen before readStationSettings() below.
            QSettings file(kStationSettingsFile, QSettings::IniFormat);
            file.beginGroup(QStringLiteral("STATION"));
            // A port that is not allowed is tested by allowing position 2 alone. Otherwise a
            // pattern takes in the bench's whole hub: hub 3 gives 1-3.*.
            file.setValue(QStringLiteral("Ports"), bench.row.scene == LineScene::PortNotAllowed
                                                       ? bench.position(2)
                                                       : QStringLiteral("1-%1.*").arg(bench.hub));
            file.setValue(QStringLiteral("BinPath"), bench.imagePath);
            for (auto it = bench.settings.cbegin(); it != bench.settings.cend(); ++it)
                file.setValue(it.key(), it.value());
        }
        StationSettings settings = readStationSettings();
        // as its program opens them: a factory link asked for and not to be had takes no unit
        QString factoryProblem;
        factory = openStationFactory(settings, &factoryProblem);
        if (!factoryProblem.isEmpty()) {
            shown << factoryProblem + QStringLiteral(": nothing is flashed");
            return;
        }
        // The job is passed in here and the station is made from it below, so the image has to be
        // loaded first.
        const QString error = loadStationImage(
            settings.imagePath, settings.allErase, settings.job,
            ReleaseGates({settings.releaseList, settings.releaseKeys}, {bench.optionsList, bench.optionsKeys}));
        if (!error.isEmpty()) {
            // the station's window shows it, and nothing is flashed
            shown << error;
            return;
        }
        station = std::make_unique<LineStation>(settings.job, kHistoryFileName);
        station->setFactory(factory.get());
        // a port's verdict, with what its tile shows of a failure or a refusal
        QObject::connect(station.get(), &LineStation::portFinished, [this](const PortResult &result) {
            ++finished;
            if (!result.outcome.message.isEmpty())
                shown << result.outcome.message;
        });
        const auto follow = [this](const QString &position) {
            QObject::connect(station->pipeline(position), &PortPipeline::statusChanged,
                             [this](const QString &text) { shown << text; });
            // the port's tile, as the station's window shows it
            auto *tile = new PortTile(position, QString());
            // The list owns the tile, while the lambda below keeps only the bare pointer, so the
            // tile must outlive the pipeline's signals.
            tiles.emplace_back(tile);
            QObject::connect(station->pipeline(position), &PortPipeline::stepLabelChanged, [this, tile](const QString &text) {
                tile->showStep(text);
                for (const QLabel *label : tile->findChildren<QLabel *>()) {
                    // A label that is not plain text would interpret markup in a step's name. It
                    // is marked here so that it cannot equal the expected plain text.
                    if (label->textFormat() != Qt::PlainText)
                        labels << QStringLiteral("(as rich text) ") + label->text();
                    else if (!labels.contains(label->text()))
                        labels << label->text();
                }
            });
        };
        for (const QString &position : station->positions())
            follow(position);
        // Ports known already are followed above and later ones through this signal. Both are
        // connected before start(), so no early status is missed.
        QObject::connect(station.get(), &LineStation::portAdded, follow);
        station->start();
    }

    int verdicts() override { return finished; }
    QStringList texts() override { return shown; }
    QStringList stepLabels() override { return labels; }
    void stop() override
    {
        // The order is needed: the station holds a bare pointer to the factory link, and its
        // pipelines signal to the tiles, so it has to go before both.
        station.reset();
        factory.reset();
        tiles.clear();
    }

private:
    std::unique_ptr<FactoryLink> factory;
    std::unique_ptr<LineStation> station;
    // Not reset by stop(), nor are the texts and labels, so a front end started again adds to what
    // it had.
    int finished = 0;
    QStringList shown;
    std::vector<std::unique_ptr<PortTile>> tiles;
    QStringList labels;
};

} // namespace

class TestStationCases : public QObject
{
    Q_OBJECT

private slots:
    void decidesAsEveryFrontEnd_data() { addFrontEndRows(); }
    void decidesAsEveryFrontEnd() { decideFrontEndRow<StationFrontEnd>(); }
};

QTEST_MAIN(TestStationCases)
#include "test_station_cases.moc"
