#include "upgrade/protocol.h"
#include "upgrade/step_names.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

// docs/troubleshooting.md has a row for every step an attempt can fail at, by the tool's own
// step name, and names every text the window can show, word for word. The texts are read from
// the product's sources, where each is marked for translation (tr, or translate in the context
// of the window), so a text added to the window needs its row.

namespace {

const QString kTable = QStringLiteral(SOURCE_DIR "/docs/troubleshooting.md");
// the folders of the window's code
const QStringList kWindowFolders{"app", "upgrade", "hid", "files", "history", "settings"};

// texts marked for translation that the window shows nowhere in its status bar: the blank
// step label it starts with, the file dialog's title and filter
const QStringList kNoStatusTexts{" ", "Open File", "Bin File(*.bin)"};
// a step label the window shows without marking it for translation
const QStringList kUnmarkedTexts{"RESET"};

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// every string literal of the window's code passed to tr(), to the step rules' label(), or to
// translate() in the window's context
QStringList markedTexts()
{
    static const QRegularExpression marked(QStringLiteral(
        R"re(\b(?:tr|label)\(\s*"((?:[^"\\]|\\.)*)"|\btranslate\(\s*"Boot"\s*,\s*"((?:[^"\\]|\\.)*)")re"));
    QStringList texts;
    for (const QString &folder : kWindowFolders) {
        QDirIterator files(QStringLiteral(SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QRegularExpressionMatchIterator found = marked.globalMatch(readFile(files.next()));
            while (found.hasNext()) {
                const QRegularExpressionMatch match = found.next();
                const QString text = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
                if (!texts.contains(text))
                    texts << text;
            }
        }
    }
    return texts;
}

QString windowSources()
{
    QString all;
    for (const QString &folder : kWindowFolders) {
        QDirIterator files(QStringLiteral(SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            all += readFile(files.next());
    }
    return all;
}

// the cells of the table rows (lines starting with "|"), trimmed
QList<QStringList> tableRows()
{
    QList<QStringList> rows;
    for (const QString &line : readFile(kTable).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')))
            continue;
        QStringList cells = line.split(QLatin1Char('|'));
        cells = cells.mid(1, cells.size() - 2);
        for (QString &cell : cells)
            cell = cell.trimmed();
        rows << cells;
    }
    return rows;
}

// the code spans of the table rows, their spaces kept
QStringList codeSpans()
{
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    QStringList spans;
    for (const QString &line : readFile(kTable).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')))
            continue;
        QRegularExpressionMatchIterator found = span.globalMatch(line);
        while (found.hasNext())
            spans << found.next().captured(1);
    }
    return spans;
}

} // namespace

class TestTroubleshootingTable : public QObject
{
    Q_OBJECT

private slots:
    void hasARowForEachStep_data();
    void hasARowForEachStep();
    void namesEachWindowText_data();
    void namesEachWindowText();
    void windowTextsAreFoundInTheCode();
};

void TestTroubleshootingTable::hasARowForEachStep_data()
{
    QTest::addColumn<QString>("firstCell");
    for (int step = StepFindPort; step <= StepReset; ++step) {
        const QString cell = QStringLiteral("%1 %2").arg(step).arg(upgradeStepName(step));
        QTest::newRow(qPrintable(cell)) << cell;
    }
}

void TestTroubleshootingTable::hasARowForEachStep()
{
    QFETCH(QString, firstCell);

    int rows = 0;
    for (const QStringList &cells : tableRows())
        rows += !cells.isEmpty() && cells.first() == firstCell ? 1 : 0;
    QVERIFY2(rows == 1, qPrintable(QStringLiteral("%1 rows start with \"%2\"").arg(rows).arg(firstCell)));
}

void TestTroubleshootingTable::namesEachWindowText_data()
{
    QTest::addColumn<QString>("text");
    for (const QString &text : markedTexts() + kUnmarkedTexts) {
        if (!kNoStatusTexts.contains(text))
            QTest::newRow(qPrintable(QLatin1Char('"') + text + QLatin1Char('"'))) << text;
    }
}

// word for word in a code span; a text the window follows with a number or the chip models
// (it ends with a space) may be followed by them in the span
void TestTroubleshootingTable::namesEachWindowText()
{
    QFETCH(QString, text);

    bool named = false;
    for (const QString &span : codeSpans())
        named = named || span == text || (text.endsWith(QLatin1Char(' ')) && span.startsWith(text));
    QVERIFY2(named, qPrintable(QStringLiteral("no code span `%1` in a row of %2").arg(text, kTable)));
}

// the texts set apart above are still the window's: otherwise the lists have gone stale
void TestTroubleshootingTable::windowTextsAreFoundInTheCode()
{
    const QStringList marked = markedTexts();
    for (const QString &text : kNoStatusTexts)
        QVERIFY2(marked.contains(text), qPrintable(text));
    const QString sources = windowSources();
    for (const QString &text : kUnmarkedTexts)
        QVERIFY2(sources.contains(QLatin1Char('"') + text + QLatin1Char('"')), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestTroubleshootingTable)
#include "test_troubleshooting_table.moc"
