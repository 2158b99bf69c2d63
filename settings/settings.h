#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// One group of an INI settings file, read as every reader of the line's keys reads it: the
// window's file (which the command reads too) and the station's alike. A file that cannot be
// read gives what a missing key gives.
class SettingsGroup
{
public:
    SettingsGroup(const QString &path, const QString &group);

    bool contains(const QString &key) const { return file.contains(key); }
    // as stored; an invalid value when missing
    QVariant value(const QString &key) const { return file.value(key); }
    // empty when missing
    QString text(const QString &key) const { return value(key).toString(); }
    // a flag: false when missing, empty, 0 or false (any case), else true, as Qt converts a
    // stored text (the INI format drops blanks around a value that is not quoted); so a key
    // that a file of an earlier version lacks reads as off
    bool flag(const QString &key) const;
    // the group's keys
    QStringList keys() const { return file.childKeys(); }

private:
    QSettings file;
};

// The INI settings file in the current working directory. Every accessor opens the file
// afresh and closes it again, so a hand edit takes effect at the next access. None of them
// reports a failure: a file that cannot be read gives false, 0 or an empty text.

inline const QString kConfigFileName = QStringLiteral("NQ_USB_BOOT_UI R4KA R4KB1 R4KC2 R4KD3  1.2.10.ini");
inline const QString kConfigGroup = QStringLiteral("NQ_CONFIG");

inline const QString kKeyBinPath = QStringLiteral("BinPath");
inline const QString kKeyHomeVid = QStringLiteral("HomeVID");
inline const QString kKeyCustomVid = QStringLiteral("CustomVID");
inline const QString kKeyIsInfAck = QStringLiteral("IsInfAck");
inline const QString kKeyRepeat = QStringLiteral("Repeat");
inline const QString kKeyAutoFile = QStringLiteral("AutoFile");
inline const QString kKeyTestShow = QStringLiteral("TestShow");
// the family's vendor: the HomeVID of a new file, and of a station's file that leaves it out
inline const QString kDefaultHomeVid = QStringLiteral("0x7a3c");
// added by hand, never written by the tool: the libpq service of the line's central history
inline const QString kKeyHistoryService = QStringLiteral("HistoryService");

// added by hand, never written by the tool: true flashes with the fast line timing
inline const QString kKeyFastLine = QStringLiteral("FastLine");

// added by hand, never written by the tool: the signed release list and the folder of the
// public keys that may sign it; with either set, only images on a validly signed list load
inline const QString kKeyReleaseList = QStringLiteral("ReleaseList");
inline const QString kKeyReleaseKeys = QStringLiteral("ReleaseKeys");

// added by hand, never written by the tool: false sends the image as the file holds it,
// without the fill to its whole region; the station and the command read it (the window has
// its box)
inline const QString kKeyAllErase = QStringLiteral("AllErase");

// 0 when the key is missing or not a base-10 number
int readConfigInt(const QString &key);
// SettingsGroup::flag of the key
bool readConfigBool(const QString &key);
// empty when missing
QString readConfigString(const QString &key);
// as a file made now would hold it: without a file, the default of one of the six keys (an
// invalid value for any other), and no file is made
QVariant readConfigOrDefault(const QString &key);

// the write accessors create a missing file with its defaults first
void writeConfigInt(const QString &key, int value);
void writeConfigBool(const QString &key, bool value);
void writeConfigString(const QString &key, const QString &value);

// creates the file with its six defaults when it does not exist; never completes an
// existing file, whatever keys it lacks
void ensureConfigFile();
