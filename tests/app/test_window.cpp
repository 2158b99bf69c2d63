/*
 * Tests the Boot window from outside: its fixed look at start, the buttons its settings file shows
 * or hides, the two toggle buttons and the background colour. Each test that makes a window first
 * sets up a ScopedWorkingDir, writes a settings file if it needs one, and only then creates Boot,
 * since the settings must be there before the window is. Widgets are found by their object names,
 * so renaming one in the form breaks these tests.
 */
#include "app/boot.h"
#include "app/window_title.h"
#include "operator/window_operator.h"
#include "settings/settings.h"
#include "support/working_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

namespace {

// The file is closed, and its content thereby flushed, when the method returns; a window made
// afterwards sees all of it. A QVERIFY that fails here marks the test as failed but leaves only
// this helper, so the calling test still goes on.
void writeSettings(const QByteArray &content)
{
    QFile file(kConfigFileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void theTitleKeepsItsSpacing()
    {
        // The length and the ending are pinned together: the three spaces before the R count, and
        // a tool that trims or collapses spaces would break both checks.
        QCOMPARE(kWindowTitle.size(), 33);
        QVERIFY(kWindowTitle.endsWith(QStringLiteral("1.2.11   R")));
    }

    void startsAsTheFormLaysItOut()
    {
        // Declared before the window, so it is destroyed after it: the window spends its whole
        // life inside this directory.
        ScopedWorkingDir dir;
        Boot boot;

        // Size, minimum and maximum are all equal, which means the window cannot be resized.
        QCOMPARE(boot.size(), QSize(583, 366));
        QCOMPARE(boot.minimumSize(), QSize(583, 366));
        QCOMPARE(boot.maximumSize(), QSize(583, 366));
        QCOMPARE(boot.windowTitle(), QString("Boot"));
        QCOMPARE(WindowOperator(&boot).background(), QColor(Qt::white));

        // Position, size and caption of each button in one table. Captions are compared letter by
        // letter, including their capitals.
        const struct { const char *name; QRect geometry; const char *text; } buttons[] = {
            {"pushButton_scan", {480, 10, 91, 41}, "Scan"},
            {"pushButton_UpGrade", {480, 230, 91, 41}, "UpGrade"},
            {"pushButton_File", {480, 110, 91, 41}, "File"},
            {"pushButton_TEST", {250, 230, 91, 41}, "TURN 2 CDC"},
            {"pushButton_repeat", {370, 230, 81, 41}, "Repeat"},
            {"pushButton_AutoFile", {480, 60, 91, 41}, "AutoFile"},
            {"pushButton_BootFlag", {10, 80, 51, 23}, "BOOT"},
        };
        for (const auto &b : buttons) {
            auto *button = WindowOperator(&boot).need<QPushButton>(b.name);
            QCOMPARE(button->geometry(), b.geometry);
            QCOMPARE(button->text(), QString::fromUtf8(b.text));
        }
        // Unlike the other buttons, this one must start disabled and without a style of its own.
        QVERIFY(!WindowOperator(&boot).need<QPushButton>("pushButton_BootFlag")->isEnabled());
        QCOMPARE(WindowOperator(&boot).need<QPushButton>("pushButton_BootFlag")->styleSheet(), QString());

        auto *erase = WindowOperator(&boot).need<QCheckBox>("checkBox_erase");
        QCOMPARE(erase->text(), QString("All Erase"));
        QVERIFY(erase->isChecked());
        QCOMPARE(erase->geometry(), QRect(250, 170, 121, 31));

        auto *list = WindowOperator(&boot).need<QComboBox>("comboBox_hid");
        QCOMPARE(list->count(), 0);
        QCOMPARE(list->geometry(), QRect(10, 10, 441, 41));
        QCOMPARE(list->styleSheet(), QString::fromUtf8("font: 14pt \"\xe6\x96\xb0\xe5\xae\x8b\xe4\xbd\x93\";"));
        // Counts bytes, not characters: 12 up to and including the opening quote, 9 for the
        // escaped font name and 2 for the closing quote and semicolon make 23. It catches a name
        // saved in another encoding.
        QCOMPARE(list->styleSheet().toUtf8().size(), 23);

        QCOMPARE(WindowOperator(&boot).need<QLineEdit>("lineEdit")->text(), QString());
        QCOMPARE(WindowOperator(&boot).need<QLineEdit>("lineEdit")->geometry(), QRect(10, 110, 441, 41));

        auto *progress = WindowOperator(&boot).need<QProgressBar>("progressBar");
        QCOMPARE(progress->geometry(), QRect(10, 280, 571, 23));
        QCOMPARE(progress->value(), 0);
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), 100);
        // 132 is Qt::AlignCenter, 128 for the vertical centre plus 4 for the horizontal one. The
        // counters below are checked against the same value.
        QCOMPARE(int(progress->alignment()), 132);

        // The two counters differ only in names, place, caption and colour; what they have in
        // common is checked once in the loop.
        const struct { const char *spin; const char *label; QRect spinAt; QRect labelAt; const char *caption; const char *style; } counters[] = {
            {"spinBox_sucess", "label", {30, 250, 71, 22}, {30, 220, 71, 21}, "sucess", "color: rgb(0, 85, 255);"},
            {"spinBox_fail", "label_2", {140, 250, 71, 22}, {140, 220, 71, 21}, "fail", "color: rgb(255, 0, 0);"},
        };
        for (const auto &c : counters) {
            auto *spin = WindowOperator(&boot).need<QSpinBox>(c.spin);
            QCOMPARE(spin->geometry(), c.spinAt);
            QCOMPARE(spin->value(), 0);
            QVERIFY(spin->isReadOnly());
            QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
            QVERIFY(!spin->keyboardTracking());
            QCOMPARE(spin->maximum(), 999999999);
            QCOMPARE(spin->styleSheet(), QString(c.style));
            QCOMPARE(int(spin->alignment()), 132);
            auto *label = WindowOperator(&boot).need<QLabel>(c.label);
            QCOMPARE(label->text(), QString(c.caption));
            QCOMPARE(label->geometry(), c.labelAt);
        }

        // the permanent step label sits in the status bar and holds one space
        QStatusBar *status = boot.statusBar();
        QVERIFY(!status->isSizeGripEnabled());
        const QList<QLabel *> labels = status->findChildren<QLabel *>();
        // The label is looked for by its text among all labels of the status bar, so other labels
        // there do not disturb the check.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == " "; }));
        QCOMPARE(status->currentMessage(), QString());
    }

    // Each row gives the content of a settings file and whether the repeat, auto file and test
    // buttons must then be visible.
    void settingsShowTheOptionalButtons_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("autoFile");
        QTest::addColumn<bool>("test");

        // Empty content stands for no file at all: the test does not write one for this row.
        QTest::newRow("first start: defaults hide all three") << QByteArray() << false << false << false;
        QTest::newRow("all three true") << QByteArray("[NQ_CONFIG]\nRepeat=true\nAutoFile=true\nTestShow=true\n")
                                        << true << true << true;
        QTest::newRow("a missing key hides its button")
            << QByteArray("[NQ_CONFIG]\nRepeat=true\nAutoFile=true\n") << true << true << false;
        // A 1 must count as true as well, and the two keys left out must keep their buttons
        // hidden.
        QTest::newRow("Repeat written by hand as 1") << QByteArray("[NQ_CONFIG]\nRepeat=1\n") << true << false << false;
        QTest::newRow("TestShow written as FALSE") << QByteArray("[NQ_CONFIG]\nTestShow=FALSE\n") << false << false << false;
    }

    void settingsShowTheOptionalButtons()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, repeat);
        QFETCH(bool, autoFile);
        QFETCH(bool, test);

        ScopedWorkingDir dir;
        if (!settings.isEmpty())
            writeSettings(settings);
        Boot boot;
        // isVisible() is false for every child of a window that is not shown, so without this the
        // rows expecting true would fail.
        boot.show();

        QCOMPARE(WindowOperator(&boot).need<QPushButton>("pushButton_repeat")->isVisible(), repeat);
        QCOMPARE(WindowOperator(&boot).need<QPushButton>("pushButton_AutoFile")->isVisible(), autoFile);
        QCOMPARE(WindowOperator(&boot).need<QPushButton>("pushButton_TEST")->isVisible(), test);
        // the settings decide visibility only, and an existing file is never completed
        QVERIFY(!WindowOperator(&boot).need<QPushButton>("pushButton_repeat")->isChecked());
        // The first row wrote no file, so it has no content to compare with. For the others the
        // file must be the same byte for byte after the window has read it.
        if (!settings.isEmpty()) {
            QFile file(kConfigFileName);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), settings);
        }
    }

    void repeatAndAutoFileToggleWhenClicked()
    {
        ScopedWorkingDir dir;
        // All three keys are true, so that the buttons are visible when clicked.
        writeSettings("[NQ_CONFIG]\nRepeat=true\nAutoFile=true\nTestShow=true\n");
        Boot boot;
        boot.show();

        for (const char *name : {"pushButton_repeat", "pushButton_AutoFile"}) {
            auto *button = WindowOperator(&boot).need<QPushButton>(name);
            QVERIFY(button->isCheckable());
            // One click switches the button on and a second one off again, so both directions are
            // tested and the checks after the loop see the window with nothing switched on.
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(button->isChecked());
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(!button->isChecked());
        }
        QVERIFY(!WindowOperator(&boot).need<QPushButton>("pushButton_TEST")->isCheckable());

        // toggling changes nothing else: no message, no colour, no setting
        QCOMPARE(boot.statusBar()->currentMessage(), QString());
        QCOMPARE(WindowOperator(&boot).background(), QColor(Qt::white));
        QFile file(kConfigFileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[NQ_CONFIG]\nRepeat=true\nAutoFile=true\nTestShow=true\n"));
    }

    void backgroundTakesTheGivenColour_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("red") << QColor(Qt::red);
        QTest::newRow("green") << QColor(Qt::green);
        QTest::newRow("white") << QColor(Qt::white);
    }

    void backgroundTakesTheGivenColour()
    {
        QFETCH(QColor, colour);
        ScopedWorkingDir dir;
        Boot boot;
        boot.setBackgroundColor(colour);
        // A palette keeps separate colours for the active, inactive and disabled state. Testing
        // all three makes sure that the colour stays when the window loses the focus.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(boot.centralWidget()->palette().color(group, QPalette::Window), colour);
    }
};

// Provides the QApplication that widgets need. The moc file is included below because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
