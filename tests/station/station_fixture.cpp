/*
 * Sets up an emulated hub and a job with short waits, then runs a LineStation on it and collects
 * what its ports report. The constructor fills the job, a test may adjust it, and start() builds
 * the station from it. Results come from the signal spy, records from the history file.
 */
#include "station_fixture.h"

#include "emulator/boot_loader_model.h"
#include "files/image_rules.h"
#include "upgrade/attempt_driver.h"
#include "hid/hid_channel.h"
#include "support/history_fixture.h"

#include <QDir>

namespace {

const QString kHistoryFile = QStringLiteral("history.sqlite");

} // namespace

QByteArray sampleImage()
{
    return makeImage(3000, false, emu::kDefaultChipModel);
}

void useImage(StationJob &job, const QByteArray &image)
{
    job.image = AttemptImage{image, blockCount(image.size()), isBootImage(image)};
    job.imagePath = QStringLiteral("sample.bin");
}

StationFixture::StationFixture(int hubPorts)
{
    // QSignalSpy can store a PortResult argument only once the type is registered.
    qRegisterMetaType<PortResult>();
    if (!usb.isActive())
        return;
    hidInitialise();
    hub = usb.bus().addHub(hubPorts);
    job.homeVendor = 0x7a3c;
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    job.comeBackWait = std::chrono::milliseconds(5000);
    job.scanPeriod = std::chrono::milliseconds(50);
}

StationFixture::~StationFixture()
{
    lineStation.reset();
}

QString StationFixture::position(int hubPort) const
{
    // Port 2 of hub 3 is "1-3.2"; start() builds its patterns the same way, so "*" becomes
    // "1-3.*".
    return QStringLiteral("1-%1.%2").arg(hub).arg(hubPort);
}

void StationFixture::start(const QStringList &ports)
{
    QStringList setting;
    for (const QString &port : ports)
        setting << QStringLiteral("1-%1.%2").arg(hub).arg(port);
    job.ports = PortPattern::parse(setting);
    lineStation = std::make_unique<LineStation>(job, kHistoryFile);
    // Attached before the station starts so no result is missed, and made anew each time, so
    // counts begin at 0 after a restart.
    finishedSpy = std::make_unique<QSignalSpy>(lineStation.get(), &LineStation::portFinished);
    if (factory)
        lineStation->setFactory(factory);
    if (startWith)
        startWith(*lineStation);
    else
        lineStation->start();
}

void StationFixture::stop()
{
    lineStation.reset();
}

PortResult StationFixture::resultOf(int hubPort) const
{
    // Searches from the oldest signal, so a port that finished twice gives its first result.
    for (const QList<QVariant> &signal : *finishedSpy) {
        const auto result = signal.first().value<PortResult>();
        if (result.position == position(hubPort))
            return result;
    }
    return PortResult();
}

QList<AttemptRecord> StationFixture::records()
{
    return HistoryFixture(kHistoryFile).records();
}
