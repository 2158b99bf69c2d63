/*
 * Builds on disk what a release gate reads: a signed list of image hashes and a folder with the
 * public key that verifies it. Constructing the fixture makes the key pair and the folder,
 * release() writes and signs a list, and put() then spoils one part of that result. The seed kept
 * from construction ties these together, since a list verifies only when signed with the key whose
 * public half is in the folder. The free functions supply file access, a sample image and the
 * table of expected gate messages.
 */
#include "release_fixture.h"

#include "release/release_check.h"
#include "release/release_keys.h"
#include "release/release_list.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

namespace {

void replaceByFifo(const QString &path)
{
    // mkfifo fails on an existing path, so the file goes first; a path that does not exist yet is
    // fine too.
    QFile::remove(path);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make the FIFO %s", qPrintable(path));
}

void sign(const QString &listPath, const QByteArray &seed)
{
    // The signature covers the list's bytes as they are on disk, so it has to be made after the
    // list's last intended write.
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
    // A fixed UTC time keeps the entries the same from run to run and in any time zone.
    const QDateTime at(QDate(2026, 12, 16), QTime(4, 22, 6), Qt::UTC);
    for (const QByteArray &image : images)
        entries << ReleaseEntry{sha256Hex(image), QStringLiteral("LD-A1"), label, QStringLiteral("release-admin"), at};
    writeFile(list, serializeReleaseList(entries));
    sign(list, seed);
}

// Needs a list written by release(). After ListFifo neither may be called again, because opening a
// FIFO waits for its other end.
void ReleaseFixture::put(ListState state)
{
    const QByteArray bytes = readFile(list);
    switch (state) {
    case ListState::Sound:
        break;
    case ListState::ChangedAfterSigning:
        // Takes effect only if the released label contains 2.4.0; the old signature stays beside
        // the changed bytes.
        writeFile(list, QByteArray(bytes).replace("2.4.0", "2.4.1"));
        break;
    case ListState::SignedByUnknownKey:
        sign(list, generateKeyPair()->seed);
        break;
    case ListState::TruncatedMidEntry:
        writeFile(list, bytes.left(bytes.size() - 20));
        break;
    case ListState::TruncatedAtLineEnd:
        // The search starts before the final newline, so the last whole line goes: "a\nb\n" has 4
        // bytes, the search from index 2 finds 1, and "a\n" remains. A list of one line becomes
        // empty.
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
        // The valid signer.pub stays; the FIFO's name sorts ahead of it.
        replaceByFifo(QDir(keys).filePath(QStringLiteral("a-waiting.pub")));
        break;
    }
}

// A file that cannot be opened reads as empty, just like an empty one.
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
    // The explicit length 8 keeps the zero bytes, and replacing 8 bytes by 8 leaves the size at
    // 5000.
    image.replace(16, 8, QByteArray("LD-A1\0\0\0", 8));
    const quint32 size = quint32(image.size());
    // Stores the size lowest byte first: 5000 is 0x1388, so bytes 28 to 31 become 88 13 00 00.
    for (int i = 0; i < 4; ++i)
        image[28 + i] = char(size >> (8 * i) & 0xff);
    return image;
}

// The caller passes the text it expects when an image loads; the refusal texts are fixed here.
void addReleaseGateRows(const QString &loaded)
{
    QTest::addColumn<ListState>("state");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("message");

    const QString both = QStringLiteral("ReleaseList ReleaseKeys");
    QTest::newRow("a listed image") << ListState::Sound << true << both << loaded;
    QTest::newRow("an unlisted image") << ListState::Sound << false << both << "image not released: not listed";
    QTest::newRow("list changed after signing") << ListState::ChangedAfterSigning << true << both
                                                << "image not released: release list signature invalid";
    QTest::newRow("signature by an unknown key") << ListState::SignedByUnknownKey << true << both
                                                 << "image not released: release list signature invalid";
    QTest::newRow("truncated list") << ListState::TruncatedMidEntry << true << both
                                    << "image not released: release list unreadable";
    QTest::newRow("list replaced by a FIFO") << ListState::ListFifo << true << both
                                             << "image not released: release list unreadable";
    QTest::newRow("list replaced by a directory") << ListState::ListDirectory << true << both
                                                  << "image not released: release list unreadable";
    QTest::newRow("missing key folder") << ListState::KeyFolderMissing << true << both
                                        << "image not released: release keys missing";
    QTest::newRow("no release settings: any image loads") << ListState::Sound << false << QString() << loaded;
    // half a gate refuses everything rather than nothing
    QTest::newRow("ReleaseList alone") << ListState::Sound << true << "ReleaseList"
                                       << "image not released: release keys missing";
    QTest::newRow("ReleaseKeys alone") << ListState::Sound << true << "ReleaseKeys"
                                       << "image not released: release list unreadable";
}
