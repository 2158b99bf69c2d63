#include "app/boot.h"
#include "front_end_cases.h"
#include "operator/file_dialog.h"
#include "operator/window_operator.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

// The line's rules in the window: its repeat mode takes unit after unit as the operator sets
// it going, with the release gate of its settings file and its All Erase box.

namespace {

class WindowFrontEnd : public FrontEnd
{
public:
    QString cannotRun(const FrontEndCase &row) const override
    {
        if (row.optionsGate)
            return QStringLiteral("the window takes no options: its release gate is its settings file's");
        if (row.scene == LineScene::PortNotAllowed)
            return QStringLiteral("the window has no allowed ports: it takes the devices of the family it lists");
        if (row.scene == LineScene::PassedBefore)
            return QStringLiteral("the window flashes what its operator starts: it keeps no rule across its restarts");
        return QString();
    }

    void start(FrontEndBench &bench) override
    {
        // the settings file as the window finds it when it opens (the factory link is opened
        // with the window); the box is the window's all-erase setting
        ensureConfigFile();
        for (auto it = bench.settings.cbegin(); it != bench.settings.cend(); ++it) {
            if (it.key() != kKeyAllErase)
                writeConfigString(it.key(), it.value());
        }
        boot = std::make_unique<Boot>();
        window = std::make_unique<WindowOperator>(boot.get());
        QObject::connect(window->need<QStatusBar>(QStringLiteral("statusBar")), &QStatusBar::messageChanged,
                         [this](const QString &text) { shown << text; });
        window->need<QCheckBox>(QStringLiteral("checkBox_erase"))->setChecked(bench.row.allErase);
        answerFileDialog(boot.get(), bench.imagePath);
        window->press(QStringLiteral("pushButton_File"));
        window->press(QStringLiteral("pushButton_repeat"));
        window->press(QStringLiteral("pushButton_scan"));
        // a label says nothing when it changes: it is looked at more often than any step lasts
        labelWatch = std::make_unique<QTimer>();
        QObject::connect(labelWatch.get(), &QTimer::timeout, [this] { noteStepLabel(); });
        labelWatch->start(5);
    }

    int verdicts() override { return window->successes() + window->failures(); }
    QStringList texts() override { return shown; }
    QStringList stepLabels() override
    {
        noteStepLabel();
        return labels;
    }
    void stop() override
    {
        labelWatch.reset();
        window.reset();
        boot.reset();
    }

private:
    void noteStepLabel()
    {
        const auto *label = window->need<QStatusBar>(QStringLiteral("statusBar"))->findChild<QLabel *>();
        const QString text = label->textFormat() == Qt::PlainText ? label->text()
                                                                  : QStringLiteral("(as rich text) ") + label->text();
        if (labels.isEmpty() || labels.last() != text)
            labels << text;
    }

    std::unique_ptr<Boot> boot;
    std::unique_ptr<WindowOperator> window;
    std::unique_ptr<QTimer> labelWatch;
    QStringList shown;
    QStringList labels;
};

} // namespace

class TestWindowCases : public QObject
{
    Q_OBJECT

private slots:
    void decidesAsEveryFrontEnd_data() { addFrontEndRows(); }
    void decidesAsEveryFrontEnd() { decideFrontEndRow<WindowFrontEnd>(); }
};

QTEST_MAIN(TestWindowCases)
#include "test_window_cases.moc"
