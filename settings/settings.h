#pragma once

#include <QString>
#include <QVariant>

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
// false when missing; a stored text is false when empty, 0 or false (any case), else true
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
