// sign: the detached signature of a release list

#include "release/release_check.h"
#include "release/release_keys.h"
#include "release/release_list.h"
#include "text/shown_text.h"
#include "release_command.h"
#include "release_tool_error.h"
#include "tool_files.h"

#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

namespace {

// Each constant both declares its option in signCommand() and looks up its value in runSign(), so
// the two spellings cannot drift apart.
const QString kList = QStringLiteral("list");
const QString kSecret = QStringLiteral("secret");

// Every check comes before the one write, so a refused list or key leaves an existing .sig file as
// it was.
int runSign(const ReleaseCommandLine &line, QTextStream &out)
{
    const QString listPath = line.value(kList);
    // Read once: the same bytes are parsed, signed and hashed, so a file that changes on disk
    // meanwhile cannot get a signature over content that was not parsed.
    const QByteArray list = readInputFile(listPath, kMaxReleaseListBytes);
    // only a list the stations can read is worth a signature
    const ParsedReleaseList parsed = parseReleaseList(list);
    if (!parsed.ok)
        throwFailure(QStringLiteral("%1: %2; not signed").arg(listPath, parsed.error));

    const QString secretPath = line.value(kSecret);
    // as ssh does with its keys: a secret others can read may be known already
    struct stat status = {};
    // Any group or other permission bit refuses the key: 0640 leaves 040 under the mask and is
    // reported as 0640, while 0600 leaves nothing and passes. A stat that fails is not reported
    // here; it falls through to the read below, which throws with the path when the file cannot be
    // read.
    if (::stat(QFile::encodeName(secretPath).constData(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)))
        throwFailure(QStringLiteral("%1: other users can read it (mode %2); not signed: make it private with "
                                    "chmod 600, or make a new key if it may have been copied")
                         .arg(secretPath)
                         .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    const std::optional<QByteArray> seed = parseSecretKey(readInputFile(secretPath, kMaxKeyFileBytes));
    if (!seed)
        throwFailure(QStringLiteral("%1: is not a secret key").arg(secretPath));
    const QByteArray signature = signDetached(list, *seed);
    // An empty result counts as failure and must stop here, or replaceFile would put a useless
    // signature in place of a good one.
    if (signature.isEmpty())
        throwFailure(QStringLiteral("libsodium cannot start, so nothing can be signed"));

    const QString sigPath = signaturePath(listPath);
    replaceFile(sigPath, signatureText(signature));
    // Printed only after replaceFile has returned, so a "signed" line means the signature file is
    // in place.
    out << "signed " << shownText(listPath) << " (" << parsed.entries.size()
        << (parsed.entries.size() == 1 ? " image" : " images") << ", SHA-256 " << sha256Hex(list) << "): "
        << sigPath << '\n';
    return 0;
}

} // namespace

ReleaseCommand signCommand()
{
    return {QStringLiteral("sign"),
            QStringLiteral("sign --list FILE --secret FILE"),
            QStringLiteral("Signs a release list, writing FILE.sig beside it."),
            QStringLiteral("Signs the release list with the secret key and writes the detached signature "
                           "to the list's name with .sig added, replacing an older one. A list that is "
                           "not a sound release list is not signed."),
            {{kList, QStringLiteral("The release list."), QStringLiteral("FILE")},
             {kSecret, QStringLiteral("The secret key made by keygen."), QStringLiteral("FILE")}},
            QString(),
            runSign};
}
