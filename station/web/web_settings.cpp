/*
 * Turns the web settings as written into a checked configuration, or into one line saying what is
 * wrong. The address comes first, because whether it is loopback decides if a token file is
 * required; the token, certificate and key follow. Checking stops at the first failure, and host
 * and port may be filled in by then, so the configuration counts only when the returned text is
 * empty.
 */
#include "web_settings.h"

#include "station/web/web_bounds.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// a regular file only its owner may read; else `error` says why
bool isPrivateFile(const QString &what, const QString &path, QString *error)
{
    struct stat info {};
    // stat() follows symbolic links, so a link is judged by the file it points to; a folder fails
    // S_ISREG.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1 %2 is not a file that can be read").arg(what, path);
        return false;
    }
    // One group or other bit is enough to refuse: 0640 & 0077 leaves 0040, while 0600 and 0400
    // leave 0.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("%1 %2 may be read by others (mode %3): make it 0600")
                     .arg(what, path)
                     .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

QByteArray readFile(const QString &what, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, file.errorString());
        return QByteArray();
    }
    // Checked before readAll(), so an oversized file is refused rather than loaded or cut short.
    if (file.size() > web_bounds::kMostSecretFileBytes) {
        *error = QStringLiteral("%1 %2 is larger than %3 bytes").arg(what, path).arg(web_bounds::kMostSecretFileBytes);
        return QByteArray();
    }
    return file.readAll();
}

QByteArray readSecret(const QString &what, const QString &path, QString *error)
{
    return isPrivateFile(what, path, error) ? readFile(what, path, error) : QByteArray();
}

} // namespace

bool parseWebAddress(const QString &text, QHostAddress *host, quint16 *port, QString *error)
{
    // The last colon parts name and port: [::1]:8080 gives [::1] and 8080. Unbracketed ::1:8080
    // gives ::1, which is cleared below and so refused. Without a colon the index is -1, tested
    // further down.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString name = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    else if (name.contains(QLatin1Char(':')))
        name.clear(); // an IPv6 address is written in brackets
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    if (colon < 0 || name.isEmpty() || !ok || number > 65535) {
        *error = QStringLiteral("web address '%1' is not ADDRESS:PORT (e.g. 127.0.0.1:8080 or [::1]:8080)").arg(text);
        return false;
    }
    QHostAddress parsed;
    if (name == QLatin1String("localhost"))
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(name)) {
        *error = QStringLiteral("web address '%1': '%2' is not a numeric IP address or localhost").arg(text, name);
        return false;
    }
    *host = parsed;
    *port = quint16(number);
    return true;
}

bool isLoopback(const QHostAddress &host)
{
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped)
        return (v4 >> 24) == 127;
    return host.isLoopback();
}

QString loadWebConfig(const WebSettings &settings, WebConfig *config)
{
    QString error;
    if (!parseWebAddress(settings.address, &config->host, &config->port, &error))
        return error;
    if (settings.tokenFile.isEmpty() && !isLoopback(config->host))
        return QStringLiteral("web address %1 is not loopback: it needs a token file (WebToken= or --web-token)")
            .arg(settings.address);
    if (!settings.tokenFile.isEmpty()) {
        // An empty result may mean a failure or an empty file, so `error` decides. Trimming lets
        // the file end in a newline.
        const QByteArray token = readSecret(QStringLiteral("web token file"), settings.tokenFile, &error).trimmed();
        if (!error.isEmpty())
            return error;
        if (token.size() < web_bounds::kShortestToken || token.contains('\n') || token.contains(' '))
            return QStringLiteral("web token file %1 must hold one token of at least %2 characters, without spaces")
                .arg(settings.tokenFile)
                .arg(web_bounds::kShortestToken);
        config->token = token;
    }
    if (settings.certificateFile.isEmpty() != settings.keyFile.isEmpty())
        return QStringLiteral("WebCertificate and WebKey go together: one of them is missing");
    if (!settings.certificateFile.isEmpty()) {
        // Only the key must be private. It is read once the certificate is in, so `error` keeps
        // the first failure.
        config->certificate = readFile(QStringLiteral("web certificate"), settings.certificateFile, &error);
        if (error.isEmpty())
            config->key = readSecret(QStringLiteral("web key"), settings.keyFile, &error);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}
