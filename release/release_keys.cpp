/*
 * Makes and checks Ed25519 signatures through libsodium, and turns keys and signatures into
 * one-line texts and back. The three kinds of text share one writer and one strict parser and
 * differ in their leading word and size; a public key and a seed are both 32 bytes, so only the
 * word keeps one from being read as the other. Each function that generates, signs or verifies
 * makes sure first that libsodium has started. The folder reader collects the public keys against
 * which a signature can then be tried one by one.
 */
#include "release_keys.h"

#include "bounded_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include <sodium.h>

namespace {

const QByteArray kPublicWord = QByteArrayLiteral("ed25519-public");
const QByteArray kSecretWord = QByteArrayLiteral("ed25519-secret");
const QByteArray kSignatureWord = QByteArrayLiteral("ed25519-signature");

bool sodiumReady()
{
    // safe to call again and from any thread; 1 means already started
    return sodium_init() >= 0;
}

// The length of the bytes is not checked here; a wrong size comes to light only when the text is
// parsed.
QByteArray keyText(const QByteArray &word, const QByteArray &bytes)
{
    return word + ' ' + bytes.toBase64() + '\n';
}

std::optional<QByteArray> parseKeyText(const QByteArray &word, const QByteArray &text, int size)
{
    const QByteArray prefix = word + ' ';
    if (!text.startsWith(prefix) || !text.endsWith('\n'))
        return std::nullopt;
    // The final 1 takes off the line feed. A public key text has 60 characters: a 15-character
    // prefix, 44 of base64 and the line feed, so 60 - 15 - 1 = 44 are cut out. The length cannot
    // go negative, because the prefix ends in a space and the text in a line feed.
    const QByteArray encoded = text.mid(prefix.size(), text.size() - prefix.size() - 1);
    // Without this option Qt skips characters that are not base64. The re-encoding below is still
    // needed: 43 digits carry 258 bits for a 256-bit key, so several texts could decode to the
    // same bytes.
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // canonical only: exactly the text this size's bytes encode to
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return decoded.decoded;
}

// The pointer is good only while the array lives and is not changed.
const uchar *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uchar *>(bytes.constData());
}

} // namespace

std::optional<KeyPair> generateKeyPair()
{
    if (!sodiumReady())
        return std::nullopt;
    KeyPair pair{QByteArray(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized),
                 QByteArray(crypto_sign_SEEDBYTES, Qt::Uninitialized)};
    randombytes_buf(pair.seed.data(), size_t(pair.seed.size()));
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(reinterpret_cast<uchar *>(pair.publicKey.data()), secretKey, bytesOf(pair.seed));
    // sodium_memzero is used because a compiler may drop a plain memset on a buffer that is not
    // read again. Only the seed is kept, as the secret key can be derived from it again.
    sodium_memzero(secretKey, sizeof secretKey);
    return pair;
}

QByteArray signDetached(const QByteArray &message, const QByteArray &seed)
{
    // The size has to be checked first: libsodium gets a bare pointer and reads a full seed from
    // it, however short the array is.
    if (seed.size() != int(crypto_sign_SEEDBYTES) || !sodiumReady())
        return QByteArray();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, bytesOf(seed));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // The null pointer stands for the signature's length, which is not asked for because it is
    // fixed at crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<uchar *>(signature.data()), nullptr, bytesOf(message),
                         quint64(message.size()), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return signature;
}

bool verifyDetached(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // Both sizes are checked because libsodium is not told them and would read past a short array.
    if (signature.size() != int(crypto_sign_BYTES) || publicKey.size() != int(crypto_sign_PUBLICKEYBYTES)
        || !sodiumReady())
        return false;
    return crypto_sign_verify_detached(bytesOf(signature), bytesOf(message), quint64(message.size()),
                                       bytesOf(publicKey)) == 0;
}

QByteArray publicKeyText(const QByteArray &publicKey)
{
    return keyText(kPublicWord, publicKey);
}

QByteArray secretKeyText(const QByteArray &seed)
{
    return keyText(kSecretWord, seed);
}

QByteArray signatureText(const QByteArray &signature)
{
    return keyText(kSignatureWord, signature);
}

std::optional<QByteArray> parsePublicKey(const QByteArray &text)
{
    return parseKeyText(kPublicWord, text, crypto_sign_PUBLICKEYBYTES);
}

std::optional<QByteArray> parseSecretKey(const QByteArray &text)
{
    return parseKeyText(kSecretWord, text, crypto_sign_SEEDBYTES);
}

std::optional<QByteArray> parseSignature(const QByteArray &text)
{
    return parseKeyText(kSignatureWord, text, crypto_sign_BYTES);
}

KeyFolder readKeyFolder(const QString &path)
{
    KeyFolder folder;
    if (path.isEmpty()) {
        folder.error = QStringLiteral("no key folder is set");
        return folder;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        folder.error = QStringLiteral("key folder %1 does not exist").arg(path);
        return folder;
    }
    if (!info.isDir()) {
        folder.error = QStringLiteral("%1 is not a folder").arg(path);
        return folder;
    }
    // a folder that cannot be read would look empty: say why instead
    DIR *stream = ::opendir(QFile::encodeName(path).constData());
    if (!stream) {
        folder.error = QStringLiteral("key folder %1 cannot be read: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return folder;
    }
    ::closedir(stream);
    const QDir dir(path);
    // System: a FIFO or socket named *.pub is listed too, and then skipped as such
    const QStringList names = dir.entryList({QStringLiteral("*.pub")}, QDir::Files | QDir::System, QDir::Name);
    // Names come sorted, so the order of the keys does not depend on the file system. One bad file
    // does not fail the folder, and the same key under two names is kept twice.
    for (const QString &name : names) {
        const BoundedRead read = readRegularFile(dir.filePath(name), kMaxKeyFileBytes);
        const std::optional<QByteArray> key = read.ok ? parsePublicKey(read.bytes) : std::nullopt;
        if (key)
            folder.keys << ReleaseKey{name, *key};
        else
            folder.skipped << QStringLiteral("%1: %2").arg(name, read.ok ? QStringLiteral("is not a public key")
                                                                          : read.error);
    }
    if (folder.keys.isEmpty()) {
        folder.error = QStringLiteral("key folder %1 holds no public key (*.pub)").arg(path);
        if (!folder.skipped.isEmpty())
            folder.error += QStringLiteral("; skipped %1").arg(folder.skipped.join(QStringLiteral(", ")));
        return folder;
    }
    folder.ok = true;
    return folder;
}
