// list: the entries of a release list

#include "text/shown_text.h"
#include "release/release_list.h"
#include "release_command.h"
#include "release_tool_error.h"
#include "tool_files.h"

#include <QTextStream>

namespace {

const QString kList = QStringLiteral("list");

// Needs at least one row, and no row longer than the first, whose cell count sizes the widths.
void writeTable(QTextStream &out, const QVector<QStringList> &rows)
{
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    }
    for (const QStringList &row : rows) {
        QString text;
        // Two blanks part the columns: with "LD-A1 2.4.0" (11 characters) as the longest label,
        // the cells are filled to 13. The last column is left unfilled so that its lines get no
        // trailing blanks.
        for (int i = 0; i < row.size(); ++i)
            text += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        out << text << '\n';
    }
}

// Reads and parses the whole list before printing, so a broken one gives an error and no partial
// table.
int runList(const ReleaseCommandLine &line, QTextStream &out)
{
    const QString listPath = line.value(kList);
    const ParsedReleaseList list = parseReleaseList(readInputFile(listPath, kMaxReleaseListBytes));
    if (!list.ok)
        throwFailure(QStringLiteral("%1: %2").arg(listPath, list.error));
    // An empty list is a valid answer with status 0, not a failure.
    if (list.entries.isEmpty()) {
        out << shownText(listPath) << " lists no image\n";
        return 0;
    }
    // The heading is the first row, so it takes part in the widths and writeTable() never gets an
    // empty table. The entries below must fill the same five columns.
    QVector<QStringList> rows{{QStringLiteral("label"), QStringLiteral("model"), QStringLiteral("released (UTC)"),
                               QStringLiteral("by"), QStringLiteral("SHA-256")}};
    for (const ReleaseEntry &entry : list.entries)
        // a list edited by hand may hold what no terminal should be sent
        rows << QStringList{shownText(entry.label), shownText(entry.model),
                            entry.releasedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), shownText(entry.releasedBy),
                            entry.sha256};
    writeTable(out, rows);
    return 0;
}

} // namespace

ReleaseCommand listCommand()
{
    return {QStringLiteral("list"),
            QStringLiteral("list --list FILE"),
            QStringLiteral("Shows the images on a release list."),
            QStringLiteral("Shows the images on the release list, in the order they were added. It does "
                           "not check the signature: verify does."),
            {{kList, QStringLiteral("The release list."), QStringLiteral("FILE")}},
            QString(),
            runList};
}
