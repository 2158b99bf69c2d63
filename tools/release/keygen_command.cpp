// keygen: a new key pair for signing release lists

#include "release/release_keys.h"
#include "text/shown_text.h"
#include "release_command.h"
#include "release_tool_error.h"
#include "tool_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <sys/stat.h>

namespace {

const QString kSecret = QStringLiteral("secret");
const QString kPublic = QStringLiteral("public");

// Both paths are tried first, then the pair is made in memory, and only then are files written, so
// a refusal before the first write leaves the disk untouched. The output names the paths and holds
// no key text.
int runKeygen(const ReleaseCommandLine &line, QTextStream &out)
{
    const QString secretPath = line.value(kSecret);
    const QString publicPath = line.value(kPublic);
    // Compared as absolute paths, so that in /tmp the names k and /tmp/k count as one file.
    if (QFileInfo(secretPath).absoluteFilePath() == QFileInfo(publicPath).absoluteFilePath())
        throwUsageError(QStringLiteral("--secret and --public name the same file"));
    // checked for both before either is written, so a refusal leaves no half pair
    for (const QString &path : {secretPath, publicPath}) {
        if (pathTaken(path))
            throwFailure(QStringLiteral("%1 exists already: keygen never overwrites a key").arg(path));
    }

    const std::optional<KeyPair> pair = generateKeyPair();
    if (!pair)
        throwFailure(QStringLiteral("libsodium cannot start, so no key can be made"));
    // The seed is what gets stored: an Ed25519 key pair can be derived from it again. The mode
    // lets the owner alone read and write the file.
    writeNewFile(secretPath, secretKeyText(pair->seed), S_IRUSR | S_IWUSR);
    // By now the secret file is one this run has made, so removing it on failure takes no older
    // key away.
    try {
        writeNewFile(publicPath, publicKeyText(pair->publicKey), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    } catch (const ReleaseToolError &) {
        // a secret key without its public half is of no use to anyone
        QFile::remove(secretPath);
        // Passed on unchanged, so the caller learns why the public key failed and the lines below
        // report no pair.
        throw;
    }
    out << "secret key: " << shownText(secretPath) << " (mode 0600; keep it off the stations)\n"
        << "public key: " << shownText(publicPath) << " (copy it into the key folder of every station)\n";
    return 0;
}

} // namespace

ReleaseCommand keygenCommand()
{
    return {QStringLiteral("keygen"),
            QStringLiteral("keygen --secret FILE --public FILE"),
            QStringLiteral("Makes a key pair for signing release lists."),
            QStringLiteral("Makes an Ed25519 key pair. The secret key file is written with mode 0600; "
                           "keep it off the stations and out of the directories the tools that flash "
                           "run in. The public key goes into the key folder of every station. Neither "
                           "file is ever overwritten."),
            {{kSecret, QStringLiteral("Where the secret key is written."), QStringLiteral("FILE")},
             {kPublic, QStringLiteral("Where the public key is written."), QStringLiteral("FILE")}},
            QString(),
            runKeygen};
}
