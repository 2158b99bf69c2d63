/*
 * Brings up the station's web face in a fixed order: settings checked, then the board, the
 * publisher that fills it, and the server that reads it. The facts that do not change while the
 * station runs are gathered once into a JSON object and given to the publisher. A failure at any
 * step leaves no face behind, only an error text for the caller.
 */
#include "web_face.h"

#include "factory/factory_spool.h"
#include "history/record_fields.h"
#include "station/line_station.h"
#include "station/station_look.h"
#include "station/web/published_station.h"
#include "station/web/station_publisher.h"
#include "station/web/web_server.h"
#include "station/window/station_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Lets a reader of the JSON tell a setting that is not given (null) from a text.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// what the station is and does, as /api/v1/station gives it: never a secret (no credentials,
// no token, no key), and no file's content
QJsonObject fixedFacts(const StationSettings &settings, const WebSettings &web, const QStringList &problems,
                       const LineStation &station)
{
    const StationJob &job = station.job();
    QJsonObject names;
    for (auto it = settings.portNames.cbegin(); it != settings.portNames.cend(); ++it)
        names.insert(it.key(), it.value());
    const QJsonObject image{{QStringLiteral("file"), QFileInfo(job.imagePath).fileName()},
                            {QStringLiteral("path"), job.imagePath},
                            {QStringLiteral("sha256"), job.admitted.fileSha256},
                            {QStringLiteral("release_label"), textOrNull(job.releaseLabel)},
                            {QStringLiteral("bytes"), job.image.bytes.size()},
                            {QStringLiteral("blocks"), job.image.blockTotal}};
    const QJsonObject factory{{QStringLiteral("on"), settings.factory.enabled()},
                              {QStringLiteral("target"), textOrNull(settings.factory.target)},
                              {QStringLiteral("handle"), textOrNull(settings.factory.handle)},
                              {QStringLiteral("checks_units"), settings.factory.validates()}};
    // The settings as they are in force, some taken from the job and some from the station's
    // settings. Of the web's own files only their presence is told, as true or false, not their
    // paths.
    const QJsonObject inForce{
        {QStringLiteral("ports"), QJsonArray::fromStringList(settings.ports)},
        {QStringLiteral("port_names"), names},
        {QStringLiteral("all_erase"), job.allErase},
        {QStringLiteral("fast_line"), settings.fastLine},
        {QStringLiteral("image_info_check"), job.imageInfoWanted},
        {QStringLiteral("come_back_seconds"), double(job.comeBackWait.count() / 1000)},
        {QStringLiteral("release_list"), textOrNull(settings.releaseList)},
        {QStringLiteral("release_keys"), textOrNull(settings.releaseKeys)},
        {QStringLiteral("factory"), factory},
        {QStringLiteral("web"), QJsonObject{{QStringLiteral("address"), web.address},
                                            {QStringLiteral("token"), !web.tokenFile.isEmpty()},
                                            {QStringLiteral("tls"), !web.certificateFile.isEmpty()}}}};
    return {{QStringLiteral("name"), stationName()},
            {QStringLiteral("version"), QStringLiteral(BOOT_TOOL_VERSION)},
            {QStringLiteral("image"), image},
            {QStringLiteral("image_text"), station_look::imageText(job)},
            {QStringLiteral("settings"), inForce},
            {QStringLiteral("problems"), QJsonArray::fromStringList(problems)}};
}

} // namespace

// Defined here and not in the header, where the members' types are only declared: unique_ptr needs
// the full types to delete them. It also runs for a face whose server did not start.
WebFace::~WebFace()
{
    // the server first: it reads what the publisher fills
    if (server)
        server->stop();
}

// Null has two meanings, told apart by the error text: empty when the web face is off, set when it
// was wanted but failed. `error` must point to a string.
std::unique_ptr<WebFace> WebFace::start(const WebSettings &web, const StationSettings &settings,
                                        const QStringList &problems, LineStation *station, FactoryLink *factory,
                                        const QString &historyFile, QString *error)
{
    // Returns before `error` is written, so the caller should hand in an empty string.
    if (!web.isOn())
        return nullptr;
    WebConfig config;
    *error = loadWebConfig(web, &config);
    if (!error->isEmpty())
        return nullptr;
    // fixedFacts() takes the station by reference, so a null one has to be turned away before
    // that.
    if (!station) {
        *error = QStringLiteral("the web face needs a station that can flash (see its window)");
        return nullptr;
    }
    // The constructor is private, which make_unique cannot reach.
    std::unique_ptr<WebFace> face(new WebFace);
    face->board = std::make_unique<PublishedStation>();
    face->publisher = std::make_unique<StationPublisher>(station, fixedFacts(settings, web, problems, *station),
                                                         settings.portNames, *face->board);
    // The path is made absolute now, so a later change of the working directory does not alter
    // which file is meant.
    if (factory)
        face->publisher->setFactory(factory, QDir::current().absoluteFilePath(kFactorySpoolFile));
    face->server = std::make_unique<WebServer>(*face->board, historyFile);
    *error = face->server->start(config);
    // Leaving here destroys the face with all it has built so far.
    if (!error->isEmpty())
        return nullptr;
    return face;
}

QString WebFace::url() const
{
    return server ? server->url() : QString();
}
