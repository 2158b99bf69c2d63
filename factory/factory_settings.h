#pragma once

#include <QString>
#include <chrono>
#include <functional>

// The factory link's settings keys, added by hand to the window's, the station's or the
// command's settings file and never written by the tool. A missing FactoryBroker leaves the
// link off.
inline const QString kKeyFactoryBroker = QStringLiteral("FactoryBroker");            // amqp://host:5672 or amqps://...
inline const QString kKeyFactoryTarget = QStringLiteral("FactoryTarget");            // address messages are published to
inline const QString kKeyFactoryHandle = QStringLiteral("FactoryHandle");            // this endpoint's CFX handle
inline const QString kKeyFactoryRequests = QStringLiteral("FactoryRequests");        // address requests arrive on
inline const QString kKeyFactoryCredentials = QStringLiteral("FactoryCredentials");  // file: user, password
inline const QString kKeyFactoryValidate = QStringLiteral("FactoryValidate");        // address unit checks go to
inline const QString kKeyFactoryValidateSeconds = QStringLiteral("FactoryValidateSeconds");
inline const QString kKeyFactoryValidateTimeout = QStringLiteral("FactoryValidateTimeout"); // refuse | allow

constexpr std::chrono::seconds kDefaultValidateWait{5};
// longer waits hold a unit on the fixture for nothing: an answer that late is no answer
constexpr std::chrono::seconds kLongestValidateWait{600};

struct FactorySettings {
    QString broker;
    QString target;
    QString handle;
    QString requests;
    QString credentials;
    QString validate;
    std::chrono::seconds validateWait = kDefaultValidateWait;
    bool allowOnTimeout = false;

    bool enabled() const { return !broker.isEmpty(); }
    bool validates() const { return enabled() && !validate.isEmpty(); }
};

// Reads the keys through `read` (empty text for a missing key). `problem` says which value
// is not one a key takes (a wait that is no number of seconds, a time-out choice that is
// neither refuse nor allow).
FactorySettings readFactorySettings(const std::function<QString(const QString &)> &read, QString *problem);

// what keeps settings from making a link (no target or handle, a broker that is no amqp or
// amqps URL, or one holding a password); empty when usable or off
QString factorySettingsProblem(const FactorySettings &settings);

struct FactoryCredentials {
    QString user;
    QString password;
};

// Reads the user name and password from the first two lines of `path`. Refused, with the
// reason in `problem`, when the file is missing, is no regular file, can be read or written
// by its group or by others, or lacks either line.
bool readFactoryCredentials(const QString &path, FactoryCredentials &credentials, QString *problem);
