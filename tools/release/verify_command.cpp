// verify: whether the stations would accept a release list

#include "release/release_check.h"
#include "text/shown_text.h"
#include "release_command.h"
#include "release_tool_error.h"

#include <QTextStream>

namespace {

// Internal linkage lets this file have its own kList beside the one in sign_command.cpp.
const QString kList = QStringLiteral("list");
const QString kKeys = QStringLiteral("keys");

// The checking itself is done by verifyReleaseList; this turns its result into output. Any refusal
// is thrown, so nothing reaches out and runReleaseTool returns 1 with the refusal's name and
// reason on err.
int runVerify(const ReleaseCommandLine &line, QTextStream &out)
{
    const VerifiedReleaseList list = verifyReleaseList(line.value(kList), line.value(kKeys));
    if (list.refusal != ReleaseRefusal::None)
        throwFailure(QStringLiteral("%1: %2").arg(refusalName(list.refusal), list.reason));
    // The signer, image count and hash come from the verified result, not from a second read of
    // the list. Only a count of exactly 1 takes the singular, so an empty list would read "0
    // images".
    out << shownText(line.value(kList)) << ": signature valid, by " << shownText(list.signedBy) << "; " << list.entries.size()
        << (list.entries.size() == 1 ? " image" : " images") << ", list SHA-256 " << list.listSha256 << '\n';
    return 0;
}

} // namespace

// Only describes the command: no list or key is opened until runCommand calls runVerify with the
// parsed options.
ReleaseCommand verifyCommand()
{
    return {QStringLiteral("verify"),
            QStringLiteral("verify --list FILE --keys DIR"),
            QStringLiteral("Checks a release list's signature against a key folder."),
            QStringLiteral("Checks the release list and its signature FILE.sig as a station does. Exits 0 "
                           "when the signature was made by a key in DIR (its .pub files), and 1 otherwise, "
                           "with the reason on one line: release list unreadable, release keys missing, or "
                           "release list signature invalid."),
            {{kList, QStringLiteral("The release list."), QStringLiteral("FILE")},
             {kKeys, QStringLiteral("The folder of public keys (.pub files)."), QStringLiteral("DIR")}},
            QString(),
            runVerify};
}
