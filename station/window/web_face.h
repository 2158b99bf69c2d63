#pragma once

#include "station/web/web_settings.h"

#include <QString>
#include <QStringList>

#include <memory>

class FactoryLink;
class LineStation;
class PublishedStation;
class StationPublisher;
class WebServer;
struct StationSettings;

// The station's web face as its settings and options ask for it: what the station shows,
// published for the server, and the server. Off (null, no error) when no address is given.
class WebFace
{
public:
    ~WebFace();

    // Starts it for `station` (with `factory`, may be null), serving `historyFile`. Null with
    // `error` set to one line when it was asked for and cannot be given safely or at all.
    static std::unique_ptr<WebFace> start(const WebSettings &web, const StationSettings &settings,
                                          const QStringList &problems, LineStation *station, FactoryLink *factory,
                                          const QString &historyFile, QString *error);
    QString url() const;

private:
    WebFace() = default;
    std::unique_ptr<PublishedStation> board;
    std::unique_ptr<StationPublisher> publisher;
    std::unique_ptr<WebServer> server;
};
