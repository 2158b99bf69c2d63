#pragma once

#include "hid/port_pattern.h"
#include "line/image_admission.h"
#include "line/sent_image.h"
#include "upgrade/attempt.h"
#include "upgrade/timing.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

// What every port of a station flashes and how: the same for all of its ports, fixed when
// the station starts.
struct StationJob {
    PortPattern ports;                  // the positions the station works on
    QStringList namedPorts;             // those it names exactly: shown from the start
    std::optional<std::uint16_t> homeVendor;
    std::optional<std::uint16_t> customVendor;
    AttemptImage image;                 // the bytes as the data frames carry them
    QString imagePath;
    bool allErase = kAllEraseByDefault;
    // the image's label on the release list it was checked against, and the list file's
    // SHA-256; both empty when the station has no release list
    QString releaseLabel;
    QString releaseListSha256;
    // the image file as admitted and the release gates it passed: checked again before each
    // unit, so that a revoked key or a changed list stops the next unit
    AdmittedImage admitted;
    ReleaseGates gates;
    LineTiming timing = kStandardTiming;
    bool imageInfoWanted = false;
    // after the reset, how long a port waits for its unit to come back in its firmware
    std::chrono::milliseconds comeBackWait{10000};
    // how often the station lists the devices on the bus
    std::chrono::milliseconds scanPeriod{200};
    QString logDir;                     // where failure logs go
};

// the vendors whose devices a port starts by itself
QList<std::uint16_t> jobVendors(const StationJob &job);

// the positions a ports setting names exactly (no "*"), in its order, each once
QStringList exactPositions(const QStringList &setting, const PortPattern &pattern);
