/*
 * Turns the texts of the settings keys into a FactorySettings, judges whether those settings can
 * make a link, and loads the broker login from a separate file. Reading reports only values it
 * cannot take; whether the values fit together is decided by factorySettingsProblem, so a caller
 * needs both answers. No state is kept between calls.
 */
#include "factory_settings.h"

#include "settings/number_setting.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

namespace {

// a file of two short lines; anything longer is no credentials file
constexpr qint64 kLongestCredentialsFile = 4096;

} // namespace

FactorySettings readFactorySettings(const std::function<QString(const QString &)> &read, QString *problem)
{
    FactorySettings settings;
    settings.broker = read(kKeyFactoryBroker).trimmed();
    settings.target = read(kKeyFactoryTarget).trimmed();
    settings.handle = read(kKeyFactoryHandle).trimmed();
    settings.requests = read(kKeyFactoryRequests).trimmed();
    settings.credentials = read(kKeyFactoryCredentials).trimmed();
    settings.validate = read(kKeyFactoryValidate).trimmed();

    QString found;
    // A blank value counts as a missing key and leaves the default wait of 5 seconds in place, as
    // does a text that yields no number.
    const QString seconds = read(kKeyFactoryValidateSeconds);
    if (!seconds.trimmed().isEmpty()) {
        const NumberSetting wait = readNumberSetting(kKeyFactoryValidateSeconds, seconds,
                                                     {1, kLongestValidateWait.count(), QStringLiteral("a number of seconds")});
        found = wait.problem;
        if (wait.value)
            settings.validateWait = std::chrono::seconds(*wait.value);
    }
    // Case does not matter here. An unknown word leaves allowOnTimeout false, and it is reported
    // only when the wait had no problem, because just one problem is returned.
    const QString onTimeout = read(kKeyFactoryValidateTimeout).trimmed().toLower();
    if (onTimeout == QLatin1String("allow"))
        settings.allowOnTimeout = true;
    else if (!onTimeout.isEmpty() && onTimeout != QLatin1String("refuse") && found.isEmpty())
        found = QStringLiteral("%1 is refuse or allow, not %2").arg(kKeyFactoryValidateTimeout, onTimeout);

    if (problem)
        *problem = found;
    return settings;
}

QString factorySettingsProblem(const FactorySettings &settings)
{
    if (!settings.enabled())
        return QString();
    // StrictMode makes a malformed address invalid instead of having QUrl repair it. An address
    // without a scheme fails too: "localhost:5672" parses with "localhost" as the scheme and no
    // host.
    const QUrl url(settings.broker, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("amqp") && scheme != QLatin1String("amqps")))
        return QStringLiteral("the factory broker %1 is no amqp:// or amqps:// address").arg(settings.broker);
    // a password belongs in the credentials file, never in a settings file or a command line
    if (!url.userInfo().isEmpty())
        return QStringLiteral("the factory broker address holds a user or password; put them in a %1 file")
            .arg(kKeyFactoryCredentials);
    if (settings.target.isEmpty())
        return QStringLiteral("the factory link needs %1, the address its messages go to").arg(kKeyFactoryTarget);
    if (settings.handle.isEmpty())
        return QStringLiteral("the factory link needs %1, this station's CFX handle").arg(kKeyFactoryHandle);
    // the answers of unit checks come back to the requests address
    if (!settings.validate.isEmpty() && settings.requests.isEmpty())
        return QStringLiteral("%1 needs %2, the address the answers come back to")
            .arg(kKeyFactoryValidate, kKeyFactoryRequests);
    return QString();
}

bool readFactoryCredentials(const QString &path, FactoryCredentials &credentials, QString *problem)
{
    const auto refuse = [&](const QString &why) {
        if (problem)
            *problem = QStringLiteral("factory credentials %1 refused: %2").arg(path, why);
        return false;
    };
    const QByteArray local = QFile::encodeName(path);
    struct stat info {};
    if (::stat(local.constData(), &info) != 0)
        return refuse(QStringLiteral("cannot be read"));
    // stat follows symbolic links, so a link is judged by the file it points to.
    if (!S_ISREG(info.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    // Any group or other bit refuses the file: 0644 leaves 044 and is refused as mode 644, while
    // 0600 leaves 0.
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(QStringLiteral("others may read it (mode %1; make it 600)")
                          .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read"));
    // One byte past the limit is enough to tell a file that is too long from one of exactly 4096
    // bytes, without reading the rest.
    const QByteArray text = file.read(kLongestCredentialsFile + 1);
    if (text.size() > kLongestCredentialsFile)
        return refuse(QStringLiteral("longer than two lines of a user name and a password"));
    const QList<QByteArray> lines = text.split('\n');
    // A missing line reads as empty and is refused below. Carriage returns are dropped so that
    // files with CRLF line ends work, but blanks stay, as they may belong to the password.
    const auto line = [&](int i) {
        return i < lines.size() ? QString::fromUtf8(lines.at(i)).remove(QLatin1Char('\r')) : QString();
    };
    credentials.user = line(0);
    credentials.password = line(1);
    if (credentials.user.isEmpty() || credentials.password.isEmpty())
        return refuse(QStringLiteral("the first line is the user name and the second the password"));
    return true;
}
