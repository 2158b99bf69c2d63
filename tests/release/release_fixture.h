#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// A release list, its signature and a key folder holding the signer's public key, in a
// folder of the test's own; and the ways a list goes wrong at a station.

enum class ListState {
    Sound,               // signed by the key in the folder
    ChangedAfterSigning, // a label edited after the signature was made
    SignedByUnknownKey,  // signed by a key that is not in the folder
    TruncatedMidEntry,   // cut short inside its last entry
    TruncatedAtLineEnd,  // cut short after a whole entry: still a list, but not the one signed
    SignatureMissing,    // no LIST.sig
    SignatureFifo,       // LIST.sig replaced by a FIFO
    ListFifo,            // the list replaced by a FIFO
    ListDirectory,       // the list replaced by a directory
    KeyFolderMissing,    // the key folder removed
    FifoAmongKeys,       // a FIFO named like a key beside the real one: skipped, the list stays sound
};
Q_DECLARE_METATYPE(ListState)

class ReleaseFixture
{
public:
    // `dir`: where the list (release.list), its signature and the key folder (keys/) go
    explicit ReleaseFixture(const QString &dir);

    QString listPath() const { return list; }
    QString keysDir() const { return keys; }

    // writes a list of these image files under `label` and signs it with the folder's key
    void release(const QList<QByteArray> &images, const QString &label = QStringLiteral("LD-A1 2.4.0"));
    // puts the list, its signature or the key folder into `state`
    void put(ListState state);

private:
    QString list;
    QString keys;
    QByteArray seed; // the secret half of keys/signer.pub
};

// The cases every front-end's gate is tried with, as rows of a data-driven test: columns
// "state" (ListState), "listed" (the image picked is on the list), "settings" (the release
// keys set, e.g. "ReleaseList ReleaseKeys") and "message" (the refusal's text, or `loaded`
// where the image loads).
void addReleaseGateRows(const QString &loaded);

// a whole file, or an empty array when it cannot be read
QByteArray readFile(const QString &path);
// writes `bytes` as the whole file; its absolute path (a file that cannot be written ends the test)
QString writeFile(const QString &path, const QByteArray &bytes);

// a 5000-byte image holding its size in bytes 28 to 31, model "LD-A1", the rest from `fill`
QByteArray sampleImage(char fill);
