#include "operator/harmless_warnings.h"
#include "support/warning_catcher.h"

#include <QtTest>

// The filter keeps out exactly the two warnings of an offscreen window outside a desktop
// session; anything else, a warning that merely looks like them included, reaches the handler
// that was there before, and that handler is back once the filter is gone.

class TestHarmlessWarnings : public QObject
{
    Q_OBJECT

private slots:
    void keepsOutOnlyTheKnownWarnings_data();
    void keepsOutOnlyTheKnownWarnings();
    void previousHandlerIsBackAfterwards();
};

void TestHarmlessWarnings::keepsOutOnlyTheKnownWarnings_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keptOut");

    QTest::newRow("runtime directory fallback")
        << "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'" << true;
    QTest::newRow("runtime directory fallback, another user")
        << "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-line'" << true;
    QTest::newRow("size hints of the offscreen platform") << "This plugin does not support propagateSizeHints()" << true;
    QTest::newRow("runtime directory with wrong permissions")
        << "QStandardPaths: wrong permissions on runtime directory /tmp/runtime-root, 0755 instead of 0700" << false;
    QTest::newRow("another plugin limitation") << "This plugin does not support setParent!" << false;
    QTest::newRow("the size hints warning with more after it")
        << "This plugin does not support propagateSizeHints() and more" << false;
    QTest::newRow("a warning of the tool's own") << "history not saved: disk full" << false;
}

void TestHarmlessWarnings::keepsOutOnlyTheKnownWarnings()
{
    QFETCH(QString, message);
    QFETCH(bool, keptOut);

    WarningCatcher before;
    {
        const HarmlessWarningFilter filter;
        qWarning("%s", qPrintable(message));
    }
    QCOMPARE(before.messages().isEmpty(), keptOut);
    QCOMPARE(HarmlessWarningFilter::isHarmless(QtWarningMsg, message), keptOut);
    // only warnings: the same text as a critical message is no harmless warning
    QVERIFY(!HarmlessWarningFilter::isHarmless(QtCriticalMsg, message));
}

void TestHarmlessWarnings::previousHandlerIsBackAfterwards()
{
    WarningCatcher before;
    {
        const HarmlessWarningFilter filter;
    }
    qWarning("This plugin does not support propagateSizeHints()");
    QCOMPARE(before.messages(), QStringList{"This plugin does not support propagateSizeHints()"});
}

QTEST_GUILESS_MAIN(TestHarmlessWarnings)
#include "test_harmless_warnings.moc"
