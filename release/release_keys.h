#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Ed25519 keys and detached signatures (libsodium), and the text files that hold them. Each
// file is one line ending with a line feed: a word naming what it holds, a space, and the raw
// bytes in standard base64.
//
//   public key  (NAME.pub, in the key folder)   "ed25519-public " + 32-byte public key
//   secret key  (kept away from the stations)   "ed25519-secret " + 32-byte seed, mode 0600
//   signature   (LIST.sig, beside the list)     "ed25519-signature " + 64-byte signature
//
// The seed is what libsodium makes the key pair from; the public key follows from it.

constexpr qint64 kMaxKeyFileBytes = 1024;

struct KeyPair
{
    QByteArray publicKey;
    QByteArray seed;
};

// a fresh key pair from the system's random source; none when libsodium cannot start
std::optional<KeyPair> generateKeyPair();

// the detached signature of `message` by the key pair made from `seed`; empty when the seed
// has the wrong size or libsodium cannot start
QByteArray signDetached(const QByteArray &message, const QByteArray &seed);

// true when `signature` was made over `message` by the secret half of `publicKey`
bool verifyDetached(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

// the file texts of each kind, and the bytes they hold: none for a text that is not exactly
// that form (the word, one space, canonical base64 of the right length, one line feed)
QByteArray publicKeyText(const QByteArray &publicKey);
QByteArray secretKeyText(const QByteArray &seed);
QByteArray signatureText(const QByteArray &signature);
std::optional<QByteArray> parsePublicKey(const QByteArray &text);
std::optional<QByteArray> parseSecretKey(const QByteArray &text);
std::optional<QByteArray> parseSignature(const QByteArray &text);

struct ReleaseKey
{
    QString fileName; // e.g. "alice.pub"
    QByteArray publicKey;
};

// The keys of those allowed to release: every NAME.pub in the folder, by name. A file that is
// not a public key (or not a regular file) is skipped and named in `skipped`.
struct KeyFolder
{
    bool ok = false;          // the folder could be read and holds at least one key
    QVector<ReleaseKey> keys;
    QStringList skipped;      // "bob.pub: is not a public key"
    QString error;            // why not ok
};

KeyFolder readKeyFolder(const QString &path);
