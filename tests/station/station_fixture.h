#pragma once

#include "station/line_station.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QSignalSpy>
#include <functional>
#include <memory>

class FactoryLink;

// a 3000-byte image for the emulated units' chip model
QByteArray sampleImage();
// `image` as the job's, as the station's settings would give it
void useImage(StationJob &job, const QByteArray &image);

// A station on an emulated hub, in a temporary working directory with its own history file
// and Log folder: plug devices on the hub's ports, start, and read what each port reported.
class StationFixture
{
public:
    // a hub with `hubPorts` ports; the station works on the positions `ports` gives, "*" for
    // every port of the hub
    explicit StationFixture(int hubPorts);
    ~StationFixture();

    bool isActive() const { return usb.isActive(); }
    QString errorString() const { return usb.errorString(); }
    EmulatedLine &line() { return usb; }
    QString position(int hubPort) const;

    // the job before start(): the image, the fast timing, the allowed ports
    StationJob job;
    // told each unit (and asked about it first, when it checks units), when set before start()
    FactoryLink *factory = nullptr;
    // starts the station in place of LineStation::start(), when set before start()
    std::function<void(LineStation &)> startWith;
    void start(const QStringList &ports = {QStringLiteral("*")});
    // closes the station and its history, as quitting the program does; start() again
    // opens them anew on the same file
    void stop();
    LineStation &station() { return *lineStation; }
    QSignalSpy &finished() { return *finishedSpy; }
    // the result of the port at `hubPort`; an empty position when it has none yet
    PortResult resultOf(int hubPort) const;
    QList<AttemptRecord> records();

    int hub = 0;

private:
    ScopedWorkingDir dir;
    EmulatedLine usb;
    std::unique_ptr<LineStation> lineStation;
    std::unique_ptr<QSignalSpy> finishedSpy;
};
