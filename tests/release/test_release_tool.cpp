/*
 * Starts the built program as a child process for each step and compares what it prints and leaves
 * on disk with what the release library reads back. The tests share release(), which runs the
 * program to its end, and checkOneErrorLine(), which holds a failure to a single line. Most steps
 * use relative names in a folder made for the test. The tests expect exit status 0 for success, 1
 * when a command cannot or will not do its work, and 2 when the command line itself is wrong.
 */
#include "release/release_check.h"
#include "release/release_keys.h"
#include "release/release_list.h"
#include "release_fixture.h"
#include "support/hostile_text.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// firmware-line-release run as a program: its exit status, its output and the files it leaves.

namespace {

// A finished run. A status of -1 stands for a program that did not exit normally, so a crash
// cannot pass for one of the expected statuses 0, 1 and 2.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the program and waits for it. The child inherits the current folder, so a relative name
// means the same file to the program and to the test.
Run release(const QStringList &arguments)
{
    QProcess program;
    program.start(QStringLiteral(RELEASE_PROGRAM), arguments);
    // False after 30 seconds, or when the program could not be started. qFatal then ends the whole
    // test run, since there is no result to compare; a command that blocks, say on opening a FIFO,
    // ends up here too.
    if (!program.waitForFinished(30000))
        qFatal("firmware-line-release %s did not end", qPrintable(arguments.join(' ')));
    // exitCode() has a meaning only after a normal exit, hence the test of exitStatus() first.
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardOutput()), QString::fromUtf8(program.readAllStandardError())};
}

// one line on standard error, naming the program
void checkOneErrorLine(const Run &run, const QString &start)
{
    // A failing check here returns from this helper alone. The failure is recorded, but the
    // calling test goes on with its next line.
    QVERIFY2(run.err.startsWith(QStringLiteral("firmware-line-release: ") + start), qPrintable(run.err));
    // One line break in all, and by the next check it is the last character, so the message cannot
    // run over several lines.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(run.err.endsWith(QLatin1Char('\n')));
}

} // namespace

class TestReleaseTool : public QObject
{
    Q_OBJECT

private slots:
    void keygenWritesASecretOnlyItsOwnerReads()
    {
        ScopedWorkingDir dir;
        QVERIFY(QDir().mkdir(QStringLiteral("keys")));
        const Run run = release({"keygen", "--secret", "admin.secret", "--public", "keys/admin.pub"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        // The word struct is needed because the function stat has the same name as the type.
        struct stat status {};
        QCOMPARE(::stat("admin.secret", &status), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky. The match is exact: read and write for the owner and nothing more.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));

        // the two halves belong together: a signature by the one checks out with the other
        const std::optional<QByteArray> seed = parseSecretKey(readFile(QStringLiteral("admin.secret")));
        const std::optional<QByteArray> publicKey = parsePublicKey(readFile(QStringLiteral("keys/admin.pub")));
        QVERIFY(seed && publicKey);
        // Matching files are not enough: two halves from different key pairs would both parse, and
        // this check would fail.
        QVERIFY(verifyDetached("list", signDetached("list", *seed), *publicKey));
    }

    void keygenNeverOverwrites_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::newRow("secret key file exists") << "admin.secret";
        QTest::newRow("public key file exists") << "admin.pub";
        // "link" is not a file name but a mark that makes the test create a symbolic link at
        // admin.secret.
        QTest::newRow("a dangling link where the secret goes") << "link";
    }

    void keygenNeverOverwrites()
    {
        QFETCH(QString, existing);
        ScopedWorkingDir dir;
        // The folder nowhere does not exist, so the link leads to nothing. QFile::exists() follows
        // links and would report no file here, yet keygen has to treat the name as taken.
        if (existing == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("nowhere/stolen.secret"), QStringLiteral("admin.secret")));
        else
            writeFile(existing, "kept as it was\n");

        const Run run = release({"keygen", "--secret", "admin.secret", "--public", "admin.pub"});
        QCOMPARE(run.status, 1);
        // The message names the file that stands in the way, which for the link is admin.secret.
        checkOneErrorLine(run, existing == QLatin1String("link") ? "admin.secret exists already"
                                                                 : existing + " exists already");
        if (existing != QLatin1String("link"))
            QCOMPARE(readFile(existing), QByteArray("kept as it was\n"));
        // no half of a new pair is left behind
        QCOMPARE(QDir().entryList(QDir::Files | QDir::System).size(), 1);
        // The secret must not have been written through the link to the place it points to.
        QVERIFY(!QFileInfo::exists(QStringLiteral("nowhere/stolen.secret")));
    }

    // Follows a list through its whole life: key pair, two images, signature, check, listing, then
    // a third image and a new signature. The steps build on each other's files, so their order
    // matters.
    void releasesSignsVerifiesAndLists()
    {
        ScopedWorkingDir dir;
        QVERIFY(QDir().mkdir(QStringLiteral("keys")));
        QCOMPARE(release({"keygen", "--secret", "admin.secret", "--public", "keys/admin.pub"}).status, 0);
        const QByteArray first = sampleImage('a');
        const QByteArray second = sampleImage('b');
        const QString a = writeFile(QStringLiteral("a.bin"), first);
        const QString b = writeFile(QStringLiteral("b.bin"), second);

        Run run = release({"add", "--list", "line.list", "--label", "LD-A1 2.4.0", a, b});
        QCOMPARE(run.status, 0);
        // The first add creates the list, while the later one reports "updated". The list is not
        // signed by add; that is a separate step with the secret key.
        QVERIFY2(run.out.contains(QStringLiteral("created line.list (2 images); sign it")), qPrintable(run.out));
        run = release({"sign", "--list", "line.list", "--secret", "admin.secret"});
        QCOMPARE(run.status, 0);
        // The signature goes beside the list, under the list's name with .sig added.
        QVERIFY(run.out.endsWith(QStringLiteral("): line.list.sig\n")));

        run = release({"verify", "--list", "line.list", "--keys", "keys"});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("line.list: signature valid, by admin.pub; 2 images")),
                 qPrintable(run.out));
        QCOMPARE(run.err, QString());

        run = release({"list", "--list", "line.list"});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A heading line and one line for each of the two images.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("label")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("LD-A1 2.4.0  LD-A1")));
        // The hash closes each line, and the images keep the order in which they were added.
        QVERIFY(lines.at(1).endsWith(sha256Hex(first)));
        QVERIFY(lines.at(2).endsWith(sha256Hex(second)));

        // what the stations check: the images are released under the label
        const ReleaseCheck check = checkImage(QStringLiteral("line.list"), QStringLiteral("keys"), second);
        QVERIFY2(check.released(), qPrintable(check.reason));
        QCOMPARE(check.entry.label, QStringLiteral("LD-A1 2.4.0"));

        // a third image makes the signature stale until the list is signed again
        const QString c = writeFile(QStringLiteral("c.bin"), sampleImage('c'));
        run = release({"add", "--list", "line.list", "--label", "LD-A1 2.5.0", c});
        QCOMPARE(run.status, 0);
        QVERIFY(run.out.contains(QStringLiteral("updated line.list (3 images); its signature no longer matches")));
        // The signature file is still there, but it was made over the list with two images.
        // Signing again replaces it, where keygen would refuse an existing file.
        QCOMPARE(release({"verify", "--list", "line.list", "--keys", "keys"}).status, 1);
        QCOMPARE(release({"sign", "--list", "line.list", "--secret", "admin.secret"}).status, 0);
        QCOMPARE(release({"verify", "--list", "line.list", "--keys", "keys"}).status, 0);
    }

    // In the reasons, %1 stands for the list's path and %2 for the key folder's. The test fills
    // them in, as the folder is not known when the table is built.
    void verifyGivesTheReasonOnOneLine_data()
    {
        QTest::addColumn<ListState>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");

        QTest::newRow("sound list") << ListState::Sound << 0 << QString();
        QTest::newRow("list changed after signing") << ListState::ChangedAfterSigning << 1
                                                    << "release list signature invalid: ";
        QTest::newRow("signature by an unknown key") << ListState::SignedByUnknownKey << 1
                                                     << "release list signature invalid: ";
        QTest::newRow("truncated list") << ListState::TruncatedMidEntry << 1 << "release list unreadable: ";
        QTest::newRow("list replaced by a FIFO") << ListState::ListFifo << 1
                                                 << "release list unreadable: %1: is not a regular file";
        QTest::newRow("list replaced by a directory") << ListState::ListDirectory << 1
                                                      << "release list unreadable: %1: is a directory";
        QTest::newRow("missing key folder") << ListState::KeyFolderMissing << 1
                                            << "release keys missing: key folder %2 does not exist";
        QTest::newRow("signature missing") << ListState::SignatureMissing << 1
                                           << "release list signature invalid: %1.sig: No such file";
    }

    void verifyGivesTheReasonOnOneLine()
    {
        QFETCH(ListState, state);
        QFETCH(int, status);
        QFETCH(QString, reason);
        ScopedWorkingDir dir;
        ReleaseFixture fixture(dir.path());
        fixture.release({sampleImage('a'), sampleImage('b')});
        fixture.put(state);

        const Run run = release({"verify", "--list", fixture.listPath(), "--keys", fixture.keysDir()});
        QCOMPARE(run.status, status);
        if (status == 0) {
            QCOMPARE(run.err, QString());
            // A valid list gives one line on standard output and nothing on standard error; a
            // refused one gives the reverse.
            QCOMPARE(run.out.count(QLatin1Char('\n')), 1);
        } else {
            QCOMPARE(run.out, QString());
            // replace() is used and not arg(), because arg() fills the lowest-numbered marker: a
            // reason holding just %2 would get the list's path. The copy is needed since replace()
            // changes the string in place.
            checkOneErrorLine(run, QString(reason).replace("%1", fixture.listPath()).replace("%2", fixture.keysDir()));
        }
    }

    void addChangesNothingOnABadImage_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("reason");
        QByteArray swapped = sampleImage('x');
        // The image's size, 5000, is 0x1388. Written here as 00 00 13 88, highest byte first, it
        // reads as 0x88130000 the other way round, which is not the size. The length 4 is given
        // explicitly because the first zero byte would otherwise end the string.
        swapped.replace(28, 4, QByteArray("\x00\x00\x13\x88", 4));
        QTest::newRow("size field wrong") << swapped << "%1 does not hold its own size in bytes 28 to 31";
        QTest::newRow("empty image") << QByteArray() << "%1 is empty";
        // The same bytes as a.bin under another file name: an image is recognised by its content.
        QTest::newRow("listed already") << sampleImage('a') << "%1 is listed already, as 'LD-A1 2.4.0'";
    }

    void addChangesNothingOnABadImage()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, reason);
        ScopedWorkingDir dir;
        const QString good = writeFile(QStringLiteral("good.bin"), sampleImage('g'));
        const QString bad = writeFile(QStringLiteral("bad.bin"), image);
        QCOMPARE(release({"add", "--list", "line.list", "--label", "LD-A1 2.4.0",
                          writeFile(QStringLiteral("a.bin"), sampleImage('a'))}).status, 0);
        // The list as it stands with one entry, kept to show that the failed add leaves it byte
        // for byte the same.
        const QByteArray before = readFile(QStringLiteral("line.list"));

        // The good image comes first, so an add that wrote entries as it went would have listed it
        // before reaching the bad one. The images of one command are added together or not at all.
        const Run run = release({"add", "--list", "line.list", "--label", "LD-A1 2.4.0", good, bad});
        QCOMPARE(run.status, 1);
        checkOneErrorLine(run, reason.arg(bad));
        QCOMPARE(readFile(QStringLiteral("line.list")), before);
    }

    // Mistakes that can be told from the arguments alone. The files named, such as a and i.bin, do
    // not exist, so the expected message also shows that the arguments are judged before a file is
    // opened.
    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"revoke"} << "'revoke' is not a command";
        QTest::newRow("missing option") << QStringList{"verify", "--list", "line.list"} << "--keys DIR is needed";
        QTest::newRow("unknown option") << QStringList{"list", "--list", "a", "--json"} << "Unknown option 'json'.";
        QTest::newRow("no image to add") << QStringList{"add", "--list", "a", "--label", "x"} << "no IMAGE given";
        QTest::newRow("an argument list does not take") << QStringList{"list", "--list", "a", "b"}
                                                        << "unexpected argument 'b'";
        // The tab is shown as U+FFFD, the replacement character, so that the message does not pass
        // it on to the terminal.
        QTest::newRow("label with a tab") << QStringList{"add", "--list", "a", "--label", "x\ty", "i.bin"}
                                          << QString::fromUtf8("--label 'x\uFFFDy': the label holds a tab");
        // The message quotes the first 40 characters and then "...", which keeps it short however
        // long the label is.
        QTest::newRow("label of 257 characters")
            << QStringList{"add", "--list", "a", "--label", QString(257, QLatin1Char('x')), "i.bin"}
            << QStringLiteral("--label '%1...': the label is longer than 256 characters").arg(QString(40, QLatin1Char('x')));
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        ScopedWorkingDir dir;
        const Run run = release(arguments);
        QCOMPARE(run.status, 2);
        checkOneErrorLine(run, message);
        // A rejected command line leaves nothing behind in the folder, not even an empty list.
        QVERIFY(QDir().isEmpty());
    }

    void signRefusesASecretOthersCanRead_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("readable by all") << 0644;
        QTest::newRow("readable by the group") << 0640;
        // 0602 lets others write but not read, and the key is refused all the same.
        QTest::newRow("writable by others") << 0602;
    }

    // as ssh refuses such a key: it may be known already, and a list it signs proves nothing
    void signRefusesASecretOthersCanRead()
    {
        QFETCH(int, mode);
        ScopedWorkingDir dir;
        QCOMPARE(release({"keygen", "--secret", "admin.secret", "--public", "admin.pub"}).status, 0);
        QCOMPARE(release({"add", "--list", "line.list", "--label", "LD-A1 2.4.0",
                          writeFile(QStringLiteral("a.bin"), sampleImage('a'))}).status, 0);
        // keygen made the file 0600, so the mode has to be loosened by hand to reach the refusal.
        QCOMPARE(::chmod("admin.secret", mode_t(mode)), 0);
        const Run run = release({"sign", "--list", "line.list", "--secret", "admin.secret"});
        QCOMPARE(run.status, 1);
        // The mode is printed in base 8 after a literal 0, so 0640, which is 416 in decimal,
        // appears as 0640.
        checkOneErrorLine(run, QStringLiteral("admin.secret: other users can read it (mode 0%1)").arg(mode, 0, 8));
        // The refusal must come before a signature is written.
        QVERIFY(!QFile::exists(QStringLiteral("line.list.sig")));
    }

    void verifyNamesAKeyFolderItCannotRead()
    {
        // Root can list a folder whatever its mode, so the expected error would not appear.
        if (::geteuid() == 0)
            QSKIP("permissions do not bind root: run the tests as another user to try an unreadable folder");
        ScopedWorkingDir dir;
        QCOMPARE(release({"add", "--list", "line.list", "--label", "LD-A1 2.4.0",
                          writeFile(QStringLiteral("a.bin"), sampleImage('a'))}).status, 0);
        QVERIFY(QDir().mkdir(QStringLiteral("keys")));
        // With mode 0 the folder exists but cannot be listed, which must not be reported as a
        // missing folder or as one without keys. The list is unsigned too, and yet the key folder
        // is what the message has to name.
        QCOMPARE(::chmod("keys", 0), 0);
        const Run run = release({"verify", "--list", "line.list", "--keys", "keys"});
        ::chmod("keys", 0700);
        // The checks wait until the folder's mode is put back. A failing check returns at once,
        // and would otherwise leave behind a folder that is hard to clean up.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QLatin1String("key folder keys cannot be read: Permission denied")), qPrintable(run.err));
    }

    // add refuses such a label and never echoes it raw; list shows a list written by another
    // hand without letting the terminal obey what it holds
    void hostileLabels_data() { addHostileTextRows(); }
    // Tries each hostile text on both paths: as an argument to add, and as a label already in a
    // list that list has to print.
    void hostileLabels()
    {
        QFETCH(QString, hostile);
        ScopedWorkingDir dir;
        const QString image = writeFile(QStringLiteral("a.bin"), sampleImage('a'));
        const QString label = QStringLiteral("LD ") + hostile;
        Run run = release({"add", "--list", "line.list", "--label", label, image});
        // Status 2, as for other bad arguments, and no list is created.
        QCOMPARE(run.status, 2);
        checkOneErrorLine(run, QStringLiteral("--label 'LD "));
        QVERIFY2(isShownHarmlessly(run.err, true), qPrintable(run.err));
        QVERIFY(!QFile::exists(QStringLiteral("line.list")));

        // The list is written with serializeReleaseList, past the checks in add, so that the label
        // reaches the file. The time is a fixed whole second, as the list's form has no room for
        // fractions.
        const ReleaseEntry entry{sha256Hex(sampleImage('a')), QStringLiteral("LD-A1"), label, QStringLiteral("admin"),
                                 QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC)};
        writeFile(QStringLiteral("line.list"), serializeReleaseList({entry}));
        run = release({"list", "--list", "line.list"});
        // a list that breaks its own rules is refused, with its reason on one line
        if (run.status != 0)
            checkOneErrorLine(run, QStringLiteral("line.list: "));
        QVERIFY2(isShownHarmlessly(run.out, true) && isShownHarmlessly(run.err, true), qPrintable(run.out + run.err));
        // A list that is shown gives two lines, the heading and one entry, so a line break in the
        // label cannot fake another entry. A refused list prints nothing here.
        QCOMPARE(run.out.count(QLatin1Char('\n')), run.status == 0 ? 2 : 0);
    }

    void helpShowsEveryForm()
    {
        const Run overview = release({"--help"});
        QCOMPARE(overview.status, 0);
        for (const char *form : {"keygen --secret FILE --public FILE", "add --list FILE --label TEXT IMAGE...",
                                 "sign --list FILE --secret FILE", "verify --list FILE --keys DIR", "list --list FILE"}) {
            QVERIFY2(overview.out.contains(QLatin1String(form)), form);
            // section() takes the first word of the form, "keygen" for example, so each command is
            // asked for its own help.
            const Run help = release({QString::fromLatin1(form).section(' ', 0, 0), "--help"});
            QCOMPARE(help.status, 0);
            // The same wording is expected in the overview and in the command's usage line, so a
            // changed option has to be changed in both.
            QVERIFY(help.out.startsWith(QStringLiteral("Usage: firmware-line-release ") + QLatin1String(form) + '\n'));
        }
    }
};

// Provides main(), and the moc file included after it holds the meta-object code for the class
// above, which is needed because the class is declared in a source file.
QTEST_MAIN(TestReleaseTool)
#include "test_release_tool.moc"
