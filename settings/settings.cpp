#include "settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

QVariant readValue(const QString &key)
{
    QSettings settings(kConfigFileName, QSettings::IniFormat);
    settings.beginGroup(kConfigGroup);
    QVariant value = settings.value(key);
    settings.endGroup();
    return value;
}

void writeValue(const QString &key, const QVariant &value)
{
    ensureConfigFile();
    QSettings settings(kConfigFileName, QSettings::IniFormat);
    settings.beginGroup(kConfigGroup);
    settings.setValue(key, value);
    settings.endGroup();
}

} // namespace

int readConfigInt(const QString &key)
{
    return readValue(key).toString().toInt(nullptr, 10);
}

bool readConfigBool(const QString &key)
{
    return readValue(key).toBool();
}

QString readConfigString(const QString &key)
{
    return readValue(key).toString();
}

void writeConfigInt(const QString &key, int value)
{
    writeValue(key, value);
}

void writeConfigBool(const QString &key, bool value)
{
    writeValue(key, value);
}

void writeConfigString(const QString &key, const QString &value)
{
    writeValue(key, value);
}

void ensureConfigFile()
{
    if (QFileInfo::exists(kConfigFileName))
        return;

    QSettings settings(kConfigFileName, QSettings::IniFormat);
    settings.beginGroup(kConfigGroup);
    settings.setValue(kKeyCustomVid, QStringLiteral("0"));
    settings.setValue(kKeyHomeVid, QStringLiteral("0x7a3c"));
    settings.setValue(kKeyIsInfAck, true);
    settings.setValue(kKeyRepeat, false);
    settings.setValue(kKeyAutoFile, false);
    settings.setValue(kKeyTestShow, false);
    settings.endGroup();
}
