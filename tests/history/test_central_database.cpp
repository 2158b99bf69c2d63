/*
 * Checks service names and the conversion of stored values by calling the functions directly, so
 * no database server is needed. Each check takes its cases from a data function, one row per case.
 * For the values, the null state and the type count as much as the content.
 */
#include "history/central_database.h"
#include "history/central_sync.h"

#include <QtTest>

// How the station's values reach the central table, and which service names are taken.
class TestCentralDatabase : public QObject
{
    Q_OBJECT

private slots:
    void serviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain") << "line" << true;
        QTest::newRow("dots, dashes, digits") << "line-2.hall_b" << true;
        QTest::newRow("missing") << "" << false;
        // In a libpq connection string a space ends one setting and starts the next, so this name
        // would bring in a host of its own.
        QTest::newRow("another setting inside") << "line host=elsewhere" << false;
        QTest::newRow("quote") << "line'" << false;
        QTest::newRow("option separator") << "line;sslmode=disable" << false;
    }

    void serviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QCOMPARE(isValidServiceName(name), taken);
        QObject owner;
        // Only refused names are passed on: they must give a null pointer, whereas an accepted
        // name would start a real sync.
        if (!taken)
            QCOMPARE(startCentralSync(name, "history.sqlite", &owner), nullptr);
    }

    void storedValuesAsTheCentralColumnsTakeThem_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("sent");
        // A null that still has the type String; the check below compares types for nulls too.
        const QVariant nullText(QVariant::String);
        QTest::newRow("time with milliseconds") << QVariant("2026-12-16T04:22:06.123Z") << int(CentralColumn::Time)
                                                << QVariant("2026-12-16T04:22:06.123Z");
        // 06:22:06.123 at two hours ahead of UTC is 04:22:06.123Z; the milliseconds stay.
        QTest::newRow("time with an offset, to UTC") << QVariant("2026-12-16T06:22:06.123+02:00")
                                                     << int(CentralColumn::Time) << QVariant("2026-12-16T04:22:06.123Z");
        QTest::newRow("no time") << QVariant("yesterday") << int(CentralColumn::Time) << nullText;
        QTest::newRow("flag") << QVariant(1) << int(CentralColumn::Flag) << QVariant(true);
        QTest::newRow("flag off") << QVariant(0) << int(CentralColumn::Flag) << QVariant(false);
        // Text that is no flag becomes a null of type Bool, not false, so it stays distinct from a
        // stored 0.
        QTest::newRow("flag of text") << QVariant("yes") << int(CentralColumn::Flag) << QVariant(QVariant::Bool);
        QTest::newRow("number") << QVariant(qlonglong(262144)) << int(CentralColumn::Integer)
                                << QVariant(qlonglong(262144));
        QTest::newRow("no step") << QVariant() << int(CentralColumn::Integer) << QVariant(QVariant::LongLong);
        QTest::newRow("number of text") << QVariant("abc") << int(CentralColumn::Integer)
                                        << QVariant(QVariant::LongLong);
        // The length 6 is given because the literal holds a NUL, at which it would otherwise end
        // after "pad". Dropping the NUL leaves the five characters "pad 2".
        QTest::newRow("text without NUL") << QVariant(QString::fromLatin1("pad\0 2", 6)) << int(CentralColumn::Text)
                                          << QVariant("pad 2");
        QTest::newRow("missing text") << QVariant() << int(CentralColumn::Text) << nullText;
    }

    void storedValuesAsTheCentralColumnsTakeThem()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, type);
        QFETCH(QVariant, sent);
        const QVariant value = centralValue(stored, CentralColumn::Type(type));
        QCOMPARE(value.isNull(), sent.isNull());
        // The type is compared separately because == on QVariants may convert, so that a number 1
        // could pass for true.
        QCOMPARE(value.userType(), sent.userType());
        if (!sent.isNull())
            QCOMPARE(value, sent);
    }
};

QTEST_GUILESS_MAIN(TestCentralDatabase)
#include "test_central_database.moc"
