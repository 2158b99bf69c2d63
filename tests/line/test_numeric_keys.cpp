/*
 * Puts one text under one numeric key, reads it through the chosen reader and compares everything
 * that reader complained of: nothing for a value taken, exactly one line for a value refused. The
 * station and the window's file hand back lists, while the factory reader fills a single string,
 * which is brought into the same list here. The last test follows an accepted value into the
 * station's job.
 */
#include "factory/factory_settings.h"
#include "line/line_settings.h"
#include "settings/settings.h"
#include "station/window/station_settings.h"
#include "support/working_dir.h"

#include <QSettings>
#include <QtTest>

// Every numeric key the line reads, in the file its front-end reads it from: a whole number in
// its range is taken, anything else is refused with one line naming the key and its range,
// never replaced by a default in silence.

namespace {

enum class Reader {
    Station,  // firmware-line-station.ini, as the station reads it
    Command,  // the window's file, as firmware-line-flash reads it
    Factory,  // the factory link's keys, in any of them
};

} // namespace

// QFETCH and addColumn need the enum as a metatype. The macro has to stand outside the unnamed
// namespace and before the first use.
Q_DECLARE_METATYPE(Reader)

class TestNumericKeys : public QObject
{
    Q_OBJECT

private slots:
    void refusedOutOfRange_data();
    void refusedOutOfRange();
    void comeBackWaitTaken();
};

void TestNumericKeys::refusedOutOfRange_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal"); // empty: taken

    const QString comeBack = QStringLiteral("ComeBackSeconds=%1 is not a number of seconds from 1 to 600");
    // 0 and 601 lie just outside the range, 99999999999 does not fit in 32 bits, and 2.5 and 10s
    // begin with a valid number but must not be cut down to it.
    for (const char *value : {"0", "-5", "abc", "99999999999", "601", "2.5", "10s"})
        QTest::newRow(qPrintable(QStringLiteral("ComeBackSeconds=%1").arg(value)))
            << Reader::Station << "ComeBackSeconds" << value << comeBack.arg(value);
    // Both ends of the range belong to it, and blanks around the number do no harm.
    for (const char *value : {"1", "600", " 30 "})
        QTest::newRow(qPrintable(QStringLiteral("ComeBackSeconds=%1 taken").arg(value)))
            << Reader::Station << "ComeBackSeconds" << value << QString();
    const QString vendor = QStringLiteral("%1=%2 is not a vendor ID from 0x0000 to 0xffff");
    QTest::newRow("station HomeVID not hexadecimal") << Reader::Station << "HomeVID" << "xyz" << vendor.arg("HomeVID", "xyz");
    // 0x10000 is one more than 16 bits hold; cut to 16 bits it would pass as vendor 0.
    QTest::newRow("station HomeVID too large") << Reader::Station << "HomeVID" << "0x10000"
                                               << vendor.arg("HomeVID", "0x10000");
    QTest::newRow("station CustomVID below 0") << Reader::Station << "CustomVID" << "-1" << vendor.arg("CustomVID", "-1");
    QTest::newRow("station HomeVID taken") << Reader::Station << "HomeVID" << "0x7a3c" << QString();
    // An empty value means no custom vendor and is not an error, unlike text that cannot be read.
    QTest::newRow("station CustomVID empty: none") << Reader::Station << "CustomVID" << "" << QString();
    QTest::newRow("command HomeVID not hexadecimal") << Reader::Command << "HomeVID" << "7g3c"
                                                     << vendor.arg("HomeVID", "7g3c");
    QTest::newRow("command CustomVID taken") << Reader::Command << "CustomVID" << "1234" << QString();
    // The refusal quotes only the first 40 characters and then three dots, so 900 of them still
    // give a short line.
    QTest::newRow("a long text cut short") << Reader::Command << "HomeVID" << QString(900, QLatin1Char('z'))
                                           << vendor.arg("HomeVID", QString(40, QLatin1Char('z')) + "...");
    const QString validate = QStringLiteral("FactoryValidateSeconds=%1 is not a number of seconds from 1 to 600");
    for (const char *value : {"0", "abc", "601"})
        QTest::newRow(qPrintable(QStringLiteral("FactoryValidateSeconds=%1").arg(value)))
            << Reader::Factory << "FactoryValidateSeconds" << value << validate.arg(value);
    QTest::newRow("FactoryValidateSeconds taken") << Reader::Factory << "FactoryValidateSeconds" << "600" << QString();
}

void TestNumericKeys::refusedOutOfRange()
{
    QFETCH(Reader, reader);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    ScopedWorkingDir dir;
    QStringList said;
    switch (reader) {
    case Reader::Station: {
        QSettings file(kStationSettingsFile, QSettings::IniFormat);
        file.setValue(QStringLiteral("STATION/Ports"), QStringLiteral("1-1.*"));
        file.setValue(QStringLiteral("STATION/") + key, value);
        // Writes the value to disk now, as the QSettings object is still alive when the station
        // reads the file.
        file.sync();
        said = readStationSettings().refusals;
        break;
    }
    case Reader::Command:
        writeConfigString(key, value);
        said = readWindowLineSettings().problems;
        break;
    case Reader::Factory: {
        QString problem;
        // The factory reader asks for its keys through a function, so no file is needed; keys
        // other than the one under test are answered as empty.
        readFactorySettings([&](const QString &asked) { return asked == key ? value : QString(); }, &problem);
        if (!problem.isEmpty())
            said << problem;
        break;
    }
    }
    // The whole list is compared, so a second complaint about the same value would fail the row
    // too.
    QCOMPARE(said, refusal.isEmpty() ? QStringList() : QStringList{refusal});
}

// a value in range is the wait the station keeps
void TestNumericKeys::comeBackWaitTaken()
{
    ScopedWorkingDir dir;
    QSettings file(kStationSettingsFile, QSettings::IniFormat);
    file.setValue(QStringLiteral("STATION/ComeBackSeconds"), QStringLiteral("42"));
    file.sync();
    QCOMPARE(readStationSettings().job.comeBackWait, std::chrono::milliseconds(42000));
    // The scratch directory has no such file, so this is the default of 10 seconds, and the 42
    // above cannot have come from it.
    QCOMPARE(readStationSettings(QStringLiteral("other.ini")).job.comeBackWait, std::chrono::milliseconds(10000));
}

QTEST_MAIN(TestNumericKeys)
#include "test_numeric_keys.moc"
