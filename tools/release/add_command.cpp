// add: images put on a release list

#include "text/shown_text.h"
#include "files/image_layout.h"
#include "files/image_rules.h"
#include "release/release_check.h"
#include "release/release_list.h"
#include "release_command.h"
#include "release_tool_error.h"
#include "tool_files.h"
#include "upgrade/reply_fields.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kList = QStringLiteral("list");
const QString kLabel = QStringLiteral("label");

// the largest image the window loads: its blocks need 24-bit addresses
constexpr qint64 kMaxImageBytes = qint64(1) << 24;

// An empty result means the image can go on, so a refusing verdict without a text here would pass
// as accepted.
QString imageProblem(ImageFileVerdict verdict)
{
    switch (verdict) {
    case ImageFileVerdict::Accepted:
        break;
    case ImageFileVerdict::Empty:
        return QStringLiteral("is empty");
    case ImageFileVerdict::TooLarge:
        return QStringLiteral("is too large: its blocks would run past 24-bit addresses");
    case ImageFileVerdict::SizeFieldWrong:
        return QStringLiteral("does not hold its own size in bytes 28 to 31");
    }
    return QString();
}

// The effective user decides, and an account without a passwd entry still gets a name, such as
// "uid 1000".
QString loginName()
{
    if (const passwd *user = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("uid %1").arg(::geteuid());
}

// A missing list counts as an empty one, but a list that exists and cannot be parsed stops the
// command, so runAdd() does not replace a damaged list with a fresh one.
QVector<ReleaseEntry> readListOrNone(const QString &path)
{
    if (!pathTaken(path))
        return {};
    const ParsedReleaseList list = parseReleaseList(readInputFile(path, kMaxReleaseListBytes));
    if (!list.ok)
        throwFailure(QStringLiteral("%1: %2").arg(path, list.error));
    return list.entries;
}

// the entry of one image file; the whole command fails on the first image that cannot go on
ReleaseEntry entryFor(const QString &path, const QString &label, const QDateTime &now)
{
    const QByteArray image = readInputFile(path, kMaxImageBytes);
    // The check gets the head of the file and its full size, while the hash below covers all the
    // bytes.
    const QString problem = imageProblem(checkImageFile(image.left(int(kImageHeadSize)), image.size()));
    if (!problem.isEmpty())
        throwFailure(QStringLiteral("%1 %2: the tool would not load it").arg(path, problem));
    const QString model = chipModelText(image.mid(kChipModelOffset, kChipModelSize)).trimmed();
    return {sha256Hex(image), model, label, loginName(), now};
}

// Works on the entries in memory and writes the file once, after the last image has passed. A
// failure on the third of three images therefore leaves the list as it was, without the first two.
int runAdd(const ReleaseCommandLine &line, QTextStream &out)
{
    const QString listPath = line.value(kList);
    QVector<ReleaseEntry> entries = readListOrNone(listPath);
    // Asked before replaceFile() below, after which the path is taken in either case.
    const bool created = !pathTaken(listPath);

    // Taken once, in whole seconds, so that all images of one run carry the same release time.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const QString label = line.value(kLabel);
    // the label and the name checked once, on an entry of a made-up image
    QString labelProblem = releaseEntryProblem({QString(64, QLatin1Char('0')), QString(), label, loginName(), now});
    // lists written before keep such labels readable; a new one never gets them
    if (labelProblem.isEmpty() && shownText(label) != label)
        labelProblem = QStringLiteral("the label holds a character that hides, reorders or breaks the text "
                                      "around it (shown here as <U+...>)");
    // a label too long is named by its start: the line stays one line to read
    const QString shownLabel = label.size() > kMaxReleaseLabelLength ? label.left(40) + QStringLiteral("...") : label;
    // Stops before any image is read. The label goes through shownText() here, so the message
    // itself does not send the refused characters to the terminal.
    if (!labelProblem.isEmpty())
        throwUsageError(QStringLiteral("--label '%1': %2").arg(shownText(shownLabel), labelProblem));

    QVector<ReleaseEntry> added;
    for (const QString &imagePath : line.positionalArguments()) {
        const ReleaseEntry entry = entryFor(imagePath, label, now);
        const QString problem = releaseEntryProblem(entry);
        if (!problem.isEmpty())
            throwFailure(QStringLiteral("%1: %2").arg(imagePath, problem));
        // The search covers the entries added by this loop too, so the same image given twice in
        // one command is refused even when the list was empty.
        if (const ReleaseEntry *listed = findReleaseEntry(entries, entry.sha256))
            throwFailure(QStringLiteral("%1 is listed already, as '%2' (SHA-256 %3)")
                             .arg(imagePath, listed->label, entry.sha256));
        entries << entry;
        added << entry;
    }
    replaceFile(listPath, serializeReleaseList(entries));

    // Printed after the list is written, so "added" is not reported for an image when a later one
    // failed.
    for (const ReleaseEntry &entry : added)
        out << "added " << entry.sha256 << "  " << entry.label << "  model " << shownText(entry.model) << '\n';
    out << (created ? "created " : "updated ") << shownText(listPath) << " (" << entries.size()
        << (entries.size() == 1 ? " image" : " images") << ")";
    // A signature file already there was made over the old contents, so its presence decides which
    // advice is printed.
    if (pathTaken(signaturePath(listPath)))
        out << "; its signature no longer matches: sign it again";
    else
        out << "; sign it before the stations can use it";
    out << '\n';
    return 0;
}

} // namespace

ReleaseCommand addCommand()
{
    return {QStringLiteral("add"),
            QStringLiteral("add --list FILE --label TEXT IMAGE..."),
            QStringLiteral("Puts images on a release list, creating the list if needed."),
            QStringLiteral("Puts each IMAGE on the release list FILE under the label TEXT (e.g. \"LD-A1 "
                           "2.4.0\"), with its SHA-256, its chip model, your login name and the time. An "
                           "image the tool would refuse, or one listed already, changes nothing. The list "
                           "needs signing afterwards."),
            {{kList, QStringLiteral("The release list; made when missing."), QStringLiteral("FILE")},
             {kLabel, QStringLiteral("The release's name for the images."), QStringLiteral("TEXT")}},
            QStringLiteral("IMAGE..."),
            runAdd};
}
