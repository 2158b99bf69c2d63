/*
 * Pins down how the settings accessors treat the INI file on disk: when defaults are written, when
 * an existing file is left as it is, and how text turns into bool and int. Each test works in its
 * own temporary directory, since the file is opened by a fixed name. Content is planted as raw
 * bytes or read back through a separate QSettings, so an accessor is not checked only against
 * itself.
 */
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

// reads the settings file as the INI writer left it, independently of the accessors
static QMap<QString, QString> storedKeys()
{
    QSettings ini(kConfigFileName, QSettings::IniFormat);
    QMap<QString, QString> keys;
    for (const QString &key : ini.allKeys())
        keys.insert(key, ini.value(key).toString());
    return keys;
}

static void writeFile(const QByteArray &content)
{
    // The file is closed when this local goes out of scope, so the content is on disk before an
    // accessor reads it.
    QFile file(kConfigFileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void firstStartWritesTheSixDefaults()
    {
        ScopedWorkingDir dir;
        QVERIFY(!QFile::exists(kConfigFileName));
        ensureConfigFile();

        const QMap<QString, QString> expected{
            {"NQ_CONFIG/CustomVID", "0"},   {"NQ_CONFIG/HomeVID", "0x7a3c"}, {"NQ_CONFIG/IsInfAck", "true"},
            {"NQ_CONFIG/Repeat", "false"},  {"NQ_CONFIG/AutoFile", "false"}, {"NQ_CONFIG/TestShow", "false"},
        };
        // Comparing whole maps makes an extra key fail the test as well as a missing or changed
        // one.
        QCOMPARE(storedKeys(), expected);
        QCOMPARE(readConfigString(kKeyHomeVid), QString("0x7a3c"));
        QCOMPARE(readConfigBool(kKeyIsInfAck), true);
    }

    void anExistingFileIsNeverCompleted()
    {
        ScopedWorkingDir dir;
        writeFile("[NQ_CONFIG]\nHomeVID=0x1234\n");
        ensureConfigFile();
        QCOMPARE(storedKeys(), (QMap<QString, QString>{{"NQ_CONFIG/HomeVID", "0x1234"}}));
        // TestShow is absent from this file, so false here is what a missing key reads as.
        QCOMPARE(readConfigBool(kKeyTestShow), false);
    }

    void readsConvertHandWrittenValues_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<int>("asInt");

        QTest::newRow("1 reads as true") << QByteArray("1") << true << 1;
        QTest::newRow("0 reads as false") << QByteArray("0") << false << 0;
        QTest::newRow("FALSE in capitals reads as false") << QByteArray("FALSE") << false << 0;
        QTest::newRow("empty reads as false") << QByteArray("") << false << 0;
        // Quotes keep the blanks, so the text is " false " and not "false". It therefore counts as
        // true, and as an integer it fails to convert and gives 0.
        QTest::newRow("a quoted false with blanks is no false") << QByteArray("\" false \"") << true << 0;
        QTest::newRow("blanks around an unquoted false are dropped") << QByteArray(" false ") << false << 0;
        QTest::newRow("a word reads as true") << QByteArray("yes") << true << 0;
        QTest::newRow("a number in base 10") << QByteArray("42") << true << 42;
        // The two conversions are independent: "0x10" is neither empty, "0" nor "false", so it is
        // true, while base 10 parsing stops at the x and yields 0.
        QTest::newRow("hexadecimal is not an integer") << QByteArray("0x10") << true << 0;
    }

    void readsConvertHandWrittenValues()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, asBool);
        QFETCH(int, asInt);
        ScopedWorkingDir dir;
        // Written by hand because a value saved through QSettings would be quoted and escaped by
        // its writer, and the raw forms would never be tested.
        writeFile("[NQ_CONFIG]\nRepeat=" + stored + "\n");
        QCOMPARE(readConfigBool(kKeyRepeat), asBool);
        QCOMPARE(readConfigInt(kKeyRepeat), asInt);
    }

    void readsNeverCreateTheFile()
    {
        ScopedWorkingDir dir;
        QCOMPARE(readConfigBool(kKeyRepeat), false);
        // With no file the read gives an empty string, not the 0x7a3c default: defaults come from
        // writing the file, not from reading a key.
        QCOMPARE(readConfigString(kKeyHomeVid), QString());
        QCOMPARE(readConfigInt(kKeyHomeVid), 0);
        QVERIFY(!QFile::exists(kConfigFileName));
    }

    void aWriteToADeletedFileRecreatesTheDefaultsFirst()
    {
        ScopedWorkingDir dir;
        ensureConfigFile();
        QVERIFY(QFile::remove(kConfigFileName));
        writeConfigString(kKeyBinPath, dir.filePath("image.bin"));

        const QMap<QString, QString> keys = storedKeys();
        // Six defaults plus BinPath. A count of 1 would mean the write had created a file without
        // the defaults.
        QCOMPARE(keys.size(), 7);
        QCOMPARE(keys.value("NQ_CONFIG/BinPath"), dir.filePath("image.bin"));
        QCOMPARE(keys.value("NQ_CONFIG/HomeVID"), QString("0x7a3c"));
    }

    void aWriteKeepsTheOtherKeys()
    {
        ScopedWorkingDir dir;
        writeFile("[NQ_CONFIG]\nHomeVID=0x1234\nTestShow=true\n");
        // Accented letters and a blank in the path check that the text survives the trip through
        // the INI encoding.
        writeConfigString(kKeyBinPath, QStringLiteral("/tmp/\u00e9t\u00e9 image.bin"));
        QCOMPARE(readConfigString(kKeyBinPath), QStringLiteral("/tmp/\u00e9t\u00e9 image.bin"));
        QCOMPARE(readConfigString(kKeyHomeVid), QString("0x1234"));
        QCOMPARE(readConfigBool(kKeyTestShow), true);
        // Two planted keys plus BinPath: a write to an existing file adds no defaults.
        QCOMPARE(storedKeys().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
