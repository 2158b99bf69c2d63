/*
 * Pins down the text forms that the release code reads and writes: the list, the key files and the
 * signature. Lists are built as raw bytes from kHeader and entryLine, so the parser is tested
 * against literal text and not just against its own writer. The tables then bend one detail at a
 * time and expect a refusal. The last test ties the forms to the signing calls, with freshly
 * generated key pairs.
 */
#include "release/release_keys.h"
#include "release/release_list.h"

#include <QtTest>

namespace {

// 64 lower-case hex digits, the length and case the parser takes for a SHA-256. The rows for a bad
// hash differ from it in just one of the two.
const QByteArray kSha = QByteArray(64, 'a');
const QByteArray kHeader = "firmware-line-release list 1\n";

// Joins five fields with tabs and ends the line. The fourth field is fixed, and the fields are not
// checked, so a caller can build a broken line by passing a broken value.
QByteArray entryLine(const QByteArray &sha, const QByteArray &model, const QByteArray &label,
                     const QByteArray &at = "2026-12-16T04:22:06Z")
{
    return sha + '\t' + model + '\t' + label + "\talice\t" + at + '\n';
}

} // namespace

class TestReleaseList : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatItWrites()
    {
        // The second entry has an empty model and a label outside ASCII. Both are allowed: the
        // empty model shows up as two tabs in a row, and the label is written as UTF-8.
        const QVector<ReleaseEntry> entries{
            {QString(kSha), QStringLiteral("LD-A1"), QStringLiteral("LD-A1 2.4.0"), QStringLiteral("alice"),
             QDateTime(QDate(2026, 12, 16), QTime(4, 22, 6), Qt::UTC)},
            {QString(64, QLatin1Char('0')), QString(), QString::fromUtf8("产线 2.4.1"), QStringLiteral("bob"),
             QDateTime(QDate(2027, 1, 2), QTime(23, 59, 59), Qt::UTC)},
        };
        const QByteArray bytes = serializeReleaseList(entries);
        QCOMPARE(bytes, kHeader + entryLine(kSha, "LD-A1", "LD-A1 2.4.0")
                            + QByteArray(64, '0') + "\t\t" + QString::fromUtf8("产线 2.4.1").toUtf8()
                            + "\tbob\t2027-01-02T23:59:59Z\n");
        const ParsedReleaseList parsed = parseReleaseList(bytes);
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QCOMPARE(parsed.entries, entries);
        QCOMPARE(parseReleaseList(kHeader).entries.size(), 0);
        // the longest label, counted in characters: 256 that take two UTF-16 units each
        const QByteArray longest = QString::fromUtf8("\U0001F600").repeated(256).toUtf8();
        // The label is 512 UTF-16 units and 1024 bytes of UTF-8, yet within the limit of 256. A
        // limit applied to QString::size() or to the byte count would refuse it.
        QVERIFY(parseReleaseList(kHeader + entryLine(kSha, "LD-A1", longest)).ok);
    }

    void refusesAnythingButTheOneForm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");

        QTest::newRow("empty file") << QByteArray() << "does not end with a line break (cut short?)";
        QTest::newRow("another header") << QByteArray("firmware-line-release list 2\n") << "line 1: expected";
        // chopped(1) drops just the final line break. The entry is otherwise complete, so this is
        // the sign by which a shortened file is noticed.
        QTest::newRow("no line break at the end") << kHeader + entryLine(kSha, "LD-A1", "x").chopped(1)
                                                  << "does not end with a line break";
        // The file still ends with a line feed, so it gets past the check for a final line break
        // and fails on the header, which now has a carriage return at its end.
        QTest::newRow("carriage returns") << QByteArray(kHeader).replace("\n", "\r\n") << "line 1: expected";
        QTest::newRow("four fields") << kHeader + kSha + "\tLD-A1\tx\t2026-12-16T04:22:06Z\n"
                                     << "line 2: expected 5 fields separated by tabs, got 4";
        // An empty line splits into one empty field, hence "got 1". Blank lines are not skipped.
        QTest::newRow("an empty line") << kHeader + "\n" << "line 2: expected 5 fields separated by tabs, got 1";
        QTest::newRow("upper-case hex") << kHeader + entryLine(QByteArray(64, 'A'), "LD-A1", "x")
                                        << "line 2: 'AAAA";
        QTest::newRow("short hash") << kHeader + entryLine(QByteArray(63, 'a'), "LD-A1", "x") << "line 2: 'aaaa";
        QTest::newRow("an image listed twice")
            << kHeader + entryLine(kSha, "LD-A1", "x") + entryLine(kSha, "LD-A1", "y")
            << "line 3: image aaaa";
        QTest::newRow("empty label") << kHeader + entryLine(kSha, "LD-A1", "") << "line 2: the label is empty";
        QTest::newRow("label with a leading space") << kHeader + entryLine(kSha, "LD-A1", " x")
                                                    << "line 2: the label starts or ends with a space";
        QTest::newRow("model with a control character") << kHeader + entryLine(kSha, "LD\x01", "x")
                                                        << "line 2: the model holds";
        // 06:22:06+02:00 is the same instant as 04:22:06Z. It is refused for its form, so that one
        // instant is written in one way; the milliseconds in the next row fail for the same
        // reason.
        QTest::newRow("time with an offset") << kHeader + entryLine(kSha, "LD-A1", "x", "2026-12-16T06:22:06+02:00")
                                             << "line 2: '2026-12-16T06:22:06+02:00' is not a UTC time";
        QTest::newRow("time with milliseconds") << kHeader + entryLine(kSha, "LD-A1", "x", "2026-12-16T04:22:06.000Z")
                                                << "line 2: '2026-12-16T04:22:06.000Z' is not a UTC time";
        // One character over the limit; the longest label that still passes is in
        // readsWhatItWrites.
        QTest::newRow("label of 257 characters") << kHeader + entryLine(kSha, "LD-A1", QByteArray(257, 'x'))
                                                 << "line 2: the label is longer than 256 characters";
        // The byte 0xff cannot occur in UTF-8.
        QTest::newRow("not UTF-8") << kHeader + entryLine(kSha, "LD-A1", "\xff") << "is not UTF-8 text";
        // The 1048576 filler bytes, the 29 of the header and a line break make 1048606. The filler
        // line would also fail on its field count, but the size is what has to be reported.
        QTest::newRow("over 1 MiB") << kHeader + QByteArray(1024 * 1024, 'a') + '\n' << "is larger than 1048576 bytes";
    }

    void refusesAnythingButTheOneForm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const ParsedReleaseList parsed = parseReleaseList(bytes);
        QVERIFY(!parsed.ok);
        // Nothing read before the error is handed out: in the row with the image listed twice, the
        // first entry is valid and the result is still empty.
        QVERIFY(parsed.entries.isEmpty());
        // The table gives just the start of each message, enough to tell which rule refused the
        // bytes and on which line.
        QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
    }

    void keyTextsAreExact_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        // 32 bytes become 44 base64 characters, the last of them one '=' of padding.
        const QByteArray key = QByteArray(32, '\x07').toBase64();
        QTest::newRow("the form keygen writes") << "ed25519-public " + key + '\n' << true;
        QTest::newRow("no line break") << "ed25519-public " + key << false;
        QTest::newRow("two spaces") << "ed25519-public  " + key + '\n' << false;
        QTest::newRow("a secret key where a public one belongs") << "ed25519-secret " + key + '\n' << false;
        // 31 bytes also encode to 44 characters, with two '='. The text has the right length, so
        // the decoded size has to be checked.
        QTest::newRow("31 bytes") << "ed25519-public " + QByteArray(31, '\x07').toBase64() + '\n' << false;
        // 44 characters again, but '*' is outside the base64 alphabet. A decoder that skips
        // unknown characters must not let this through.
        QTest::newRow("not base64") << "ed25519-public " + QByteArray(44, '*') + '\n' << false;
        // Dropping the single '=' leaves 43 characters that many decoders would still turn into
        // the same 32 bytes. The exact text is required.
        QTest::newRow("base64 without its padding") << "ed25519-public " + key.chopped(1) + '\n' << false;
    }

    void keyTextsAreExact()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(parsePublicKey(text).has_value(), valid);
    }

    void signaturesBindListAndKey()
    {
        const std::optional<KeyPair> signer = generateKeyPair();
        const std::optional<KeyPair> other = generateKeyPair();
        QVERIFY(signer && other);
        const QByteArray list = kHeader + entryLine(kSha, "LD-A1", "x");
        const QByteArray signature = signDetached(list, signer->seed);
        // The signature and the secret key must come back unchanged from their text forms, since
        // those are what the files hold.
        QCOMPARE(parseSignature(signatureText(signature)), std::optional<QByteArray>(signature));
        QCOMPARE(parseSecretKey(secretKeyText(signer->seed)), std::optional<QByteArray>(signer->seed));

        QVERIFY(verifyDetached(list, signature, signer->publicKey));
        QVERIFY(!verifyDetached(list, signature, other->publicKey));
        QByteArray changed = list;
        // The last byte is the line break, so this overwrites the 'Z' that ends the time. One
        // changed byte is enough to void the signature.
        changed[changed.size() - 2] = '7';
        QVERIFY(!verifyDetached(changed, signature, signer->publicKey));
        // An added line break voids it as well: the signature covers the exact bytes, not the
        // entries read from them.
        QVERIFY(!verifyDetached(list + '\n', signature, signer->publicKey));
    }
};

QTEST_MAIN(TestReleaseList)
#include "test_release_list.moc"
