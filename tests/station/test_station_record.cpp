/*
 * Feeds fixed positions, rows and devices to the functions that word a port in logs and records,
 * and compares the exact strings that come back. No station is started. Device rows built by
 * stationDeviceRow are read back by positionOfDeviceRow, so a change to the row's form has to be
 * made in both.
 */
#include "files/log_file_name.h"
#include "station/station_record.h"

#include <QtTest>

// QTest's columns carry a ListedDevice inside a QVariant, which needs this at file scope, before
// the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(ListedDevice)

// What the station writes of a port: its failure log's name and the position at the head of
// its record's device row.

class TestStationRecord : public QObject
{
    Q_OBJECT

private slots:
    void logFileName_data();
    void logFileName();
    void positionOfDeviceRow_data();
    void positionOfDeviceRow();
    void exactPositions();
    void deviceNamedAlike_data();
    void deviceNamedAlike();
};

// Ordinal 1 adds nothing to the name, while 3 adds "-3" after the position, which keeps names from
// the same second and port apart. In the last row each slash becomes an underscore and the dots
// stay: "1-1/../x" gives "1-1_.._x".
void TestStationRecord::logFileName_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("name");
    QTest::newRow("first of its second") << "1-1.3" << 1 << "25-03-03 14-05-09log 1-1.3.txt";
    QTest::newRow("third of its second") << "1-1.3" << 3 << "25-03-03 14-05-09log 1-1.3-3.txt";
    QTest::newRow("a deeper hub") << "2-1.4.12" << 1 << "25-03-03 14-05-09log 2-1.4.12.txt";
    QTest::newRow("a slash stays in one name") << "1-1/../x" << 1 << "25-03-03 14-05-09log 1-1_.._x.txt";
}

void TestStationRecord::logFileName()
{
    QFETCH(QString, position);
    QFETCH(int, ordinal);
    QFETCH(QString, name);
    // The 600 ms are cut off, not rounded up: the name still says 14-05-09.
    const QDateTime when(QDate(2025, 3, 3), QTime(14, 5, 9, 600));
    // The leading :: is needed, since the slot of the same name hides the free function here.
    QCOMPARE(::logFileName(when, ordinal, position), name);
}

void TestStationRecord::positionOfDeviceRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("position");
    QTest::newRow("a station's row") << stationDeviceRow("1-1.3", "LD-A1 Widget") << "1-1.3";
    QTest::newRow("a unit already in boot mode") << stationDeviceRow("1-2", "ttyACM0") << "1-2";
    QTest::newRow("the window's row") << "LD-A1 Widget" << "";
    // A position followed by a space alone does not count; the result is empty, as for a row
    // without one.
    QTest::newRow("a text that only looks like one") << "1-1.3 LD-A1" << "";
}

void TestStationRecord::positionOfDeviceRow()
{
    QFETCH(QString, row);
    QFETCH(QString, position);
    QCOMPARE(::positionOfDeviceRow(row), position);
}

void TestStationRecord::exactPositions()
{
    // One entry may hold several patterns split by commas. The wildcard and "x" name no single
    // port and drop out, and the second 1-1.1 is not repeated, which leaves two positions in the
    // order they first appear.
    const QStringList setting{QStringLiteral("1-1.1, 1-1.*"), QStringLiteral("1-1.2"), QStringLiteral("1-1.1"),
                              QStringLiteral("x")};
    QCOMPARE(::exactPositions(setting, PortPattern::parse(setting)),
             (QStringList{QStringLiteral("1-1.1"), QStringLiteral("1-1.2")}));
}

void TestStationRecord::deviceNamedAlike_data()
{
    QTest::addColumn<ListedDevice>("device");
    QTest::addColumn<QString>("deviceRow");
    QTest::addColumn<QString>("portName");

    ListedDevice firmware;
    firmware.text = firmware.product = QStringLiteral("Line Device");
    // Only the firmware device has item data, and only its record has an empty port name.
    firmware.itemData = QVariant(0x7a3c0001u);
    ListedDevice bootLoader;
    bootLoader.text = QStringLiteral("ttyACM7");
    bootLoader.product = QStringLiteral("Line Device Boot Loader");
    // With no product string the row falls back to the device's text, which is then also the port
    // name.
    ListedDevice unnamed;
    unnamed.text = QStringLiteral("ttyACM8");
    QTest::newRow("a unit in its firmware") << firmware << "1-1.3: Line Device" << "";
    QTest::newRow("a unit already in boot mode: its product, its port apart")
        << bootLoader << "1-1.3: Line Device Boot Loader" << "ttyACM7";
    QTest::newRow("a boot port without a product string") << unnamed << "1-1.3: ttyACM8" << "ttyACM8";
}

// every record names its device by the product string, whatever mode the unit was found in
void TestStationRecord::deviceNamedAlike()
{
    QFETCH(ListedDevice, device);
    QFETCH(QString, deviceRow);
    QFETCH(QString, portName);
    const AttemptRecord record =
        startRecord(stationRecordStart(StationJob(), AdmittedImage(), QDateTime::currentDateTimeUtc(),
                                       QStringLiteral("1-1.3"), device, QString()));
    QCOMPARE(record.deviceRow, deviceRow);
    QCOMPARE(record.portName, portName);
}

QTEST_MAIN(TestStationRecord)
#include "test_station_record.moc"
