/*
 * Reads and writes single settings in one group of an INI file, opening the file's settings anew
 * for each access. Writes first make sure the file exists with its default values; reads do not
 * create it.
 */
#include "settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace {

// the six keys a new file gets, with their values
const QList<QPair<QString, QVariant>> &defaultValues()
{
    static const QList<QPair<QString, QVariant>> values{
        {kKeyCustomVid, QStringLiteral("0")}, {kKeyHomeVid, kDefaultHomeVid}, {kKeyIsInfAck, true},
        {kKeyRepeat, false},                  {kKeyAutoFile, false},                   {kKeyTestShow, false}};
    return values;
}

QVariant readValue(const QString &key)
{
    return SettingsGroup(kConfigFileName, kConfigGroup).value(key);
}

void writeValue(const QString &key, const QVariant &value)
{
    // Has to come first: setting one key in a missing file would create it with that key alone,
    // and the defaults would then never be added.
    ensureConfigFile();
    QSettings settings(kConfigFileName, QSettings::IniFormat);
    settings.beginGroup(kConfigGroup);
    settings.setValue(key, value);
    settings.endGroup();
}

} // namespace

SettingsGroup::SettingsGroup(const QString &path, const QString &group)
    : file(path, QSettings::IniFormat)
{
    file.beginGroup(group);
}

bool SettingsGroup::flag(const QString &key) const
{
    // Qt's conversion of a stored text, as the window's accessors have always read it
    const QString flag = text(key).toLower();
    // Anything else counts as true, so "False" is off but "no" is on.
    return !flag.isEmpty() && flag != QLatin1String("0") && flag != QLatin1String("false");
}

int readConfigInt(const QString &key)
{
    // A missing or unreadable number gives 0, the same as a stored 0.
    return readValue(key).toString().toInt(nullptr, 10);
}

bool readConfigBool(const QString &key)
{
    return SettingsGroup(kConfigFileName, kConfigGroup).flag(key);
}

QString readConfigString(const QString &key)
{
    return readValue(key).toString();
}

QVariant readConfigOrDefault(const QString &key)
{
    // The defaults stand in only for a missing file; a key absent from an existing file is not
    // looked up in them.
    if (QFileInfo::exists(kConfigFileName))
        return readValue(key);
    for (const auto &value : defaultValues()) {
        if (value.first == key)
            return value.second;
    }
    return QVariant();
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

    // Uses its own QSettings because writeValue calls this function and would recurse.
    QSettings settings(kConfigFileName, QSettings::IniFormat);
    settings.beginGroup(kConfigGroup);
    for (const auto &value : defaultValues())
        settings.setValue(value.first, value.second);
    settings.endGroup();
}
