#pragma once

#include "factory/factory_settings.h"
#include "settings/number_setting.h"
#include "station/web/web_settings.h"
#include "station/station_job.h"

#include <QMap>
#include <QString>

// The station's own settings file, "firmware-line-station.ini" in the working directory
// (the single-device window's file is not read). Group [STATION]:
//   Ports=1-1.1,1-1.2 or 1-1.*   the positions flashed; none: nothing is flashed
//   BinPath=                      the image
//   AllErase                      true/false, true when missing (the window's default)
//   FastLine, IsInfAck            true/false, false when missing
//   HomeVID=0x7a3c                the family's vendor (0x7a3c when missing); CustomVID, none when missing
//   ComeBackSeconds=10            the wait for a unit to restart after its reset, 1 to 600 (10
//                                 when missing)
//   ReleaseList=, ReleaseKeys=    released images only: the signed list and the key folder
//                                 (either one set: an image not released there is refused)
//   FactoryBroker, FactoryTarget, FactoryHandle, FactoryRequests, FactoryCredentials, ...
//                                 the factory link (factory/factory_settings.h); off without
//                                 FactoryBroker; with it, a link that cannot be set up stops
//                                 the station from taking units
//   Web=ADDRESS:PORT, WebToken, WebCertificate, WebKey
//                                 the read-only web face (docs/web.md); off when missing
// Group [PortNames]: an optional name per position, e.g. 1-1.3=left front.
inline const QString kStationSettingsFile = QStringLiteral("firmware-line-station.ini");
inline const QString kKeyComeBackSeconds = QStringLiteral("ComeBackSeconds");
inline const NumberRange kComeBackRange{1, 600, QStringLiteral("a number of seconds")};

struct StationSettings {
    StationJob job;             // without its image
    QStringList ports;          // Ports as written
    bool fastLine = false;
    QString imagePath;
    bool allErase = kAllEraseByDefault;
    QString releaseList;
    QString releaseKeys;
    FactorySettings factory;
    QString factoryProblem;     // a factory key's value the link cannot take, when it is asked for
    WebSettings web;
    QMap<QString, QString> portNames;
    QStringList problems;       // bad entries of the file, one text each
    // numeric keys (HomeVID, CustomVID, ComeBackSeconds) that are not a number in their
    // range, one line each naming the key and its range: with any, nothing is flashed
    QStringList refusals;
};

StationSettings readStationSettings(const QString &path = kStationSettingsFile);
