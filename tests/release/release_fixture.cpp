#include "release_fixture.h"

#include "release/release_check.h"
#include "release/release_keys.h"
#include "release/release_list.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

void replaceByFifo(const QString &path)
{
    QFile::remove(path);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make the FIFO %s", qPrintable(path));
}

void sign(const QString &listPath, const QByteArray &seed)
{
    writeFile(signaturePath(listPath), signatureText(signDetached(readFile(listPath), seed)));
}

} // namespace

ReleaseFixture::ReleaseFixture(const QString &dir)
    : list(QDir(dir).filePath(QStringLiteral("release.list"))), keys(QDir(dir).filePath(QStringLiteral("keys")))
{
    const std::optional<KeyPair> pair = generateKeyPair();
    if (!pair || !QDir().mkpath(keys))
        qFatal("cannot set up the key folder %s", qPrintable(keys));
    seed = pair->seed;
    writeFile(QDir(keys).filePath(QStringLiteral("signer.pub")), publicKeyText(pair->publicKey));
}

void ReleaseFixture::release(const QList<QByteArray> &images, const QString &label)
{
    QVector<ReleaseEntry> entries;
    const QDateTime at(QDate(2026, 12, 16), QTime(4, 22, 6), Qt::UTC);
    for (const QByteArray &image : images)
        entries << ReleaseEntry{sha256Hex(image), QStringLiteral("LD-A1"), label, QStringLiteral("release-admin"), at};
    writeFile(list, serializeReleaseList(entries));
    sign(list, seed);
}

void ReleaseFixture::put(ListState state)
{
    const QByteArray bytes = readFile(list);
    switch (state) {
    case ListState::Sound:
        break;
    case ListState::ChangedAfterSigning:
        writeFile(list, QByteArray(bytes).replace("2.4.0", "2.4.1"));
        break;
    case ListState::SignedByUnknownKey:
        sign(list, generateKeyPair()->seed);
        break;
    case ListState::TruncatedMidEntry:
        writeFile(list, bytes.left(bytes.size() - 20));
        break;
    case ListState::TruncatedAtLineEnd:
        writeFile(list, bytes.left(bytes.lastIndexOf('\n', bytes.size() - 2) + 1));
        break;
    case ListState::SignatureMissing:
        QFile::remove(signaturePath(list));
        break;
    case ListState::SignatureFifo:
        replaceByFifo(signaturePath(list));
        break;
    case ListState::ListFifo:
        replaceByFifo(list);
        break;
    case ListState::ListDirectory:
        QFile::remove(list);
        QDir().mkdir(list);
        break;
    case ListState::KeyFolderMissing:
        QDir(keys).removeRecursively();
        break;
    case ListState::FifoAmongKeys:
        replaceByFifo(QDir(keys).filePath(QStringLiteral("a-waiting.pub")));
        break;
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return QFileInfo(file).absoluteFilePath();
}

QByteArray sampleImage(char fill)
{
    QByteArray image(5000, fill);
    image.replace(16, 8, QByteArray("LD-A1\0\0\0", 8));
    const quint32 size = quint32(image.size());
    for (int i = 0; i < 4; ++i)
        image[28 + i] = char(size >> (8 * i) & 0xff);
    return image;
}
