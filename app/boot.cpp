#include "boot.h"
#include "ui_boot.h"

#include "app/progress_pacer.h"
#include "hid/hid_channel.h"
#include "history/central_sync.h"
#include "app/central_sync_mark.h"
#include "history/history_schema.h"
#include "history/station_history.h"
#include "settings/settings.h"
#include "text/shown_text.h"

#include <QDir>
#include <QLabel>
#include <QPalette>
#include <QStatusBar>

Boot::Boot(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::Boot)
{
    ui->setupUi(this);
    ui->statusBar->setSizeGripEnabled(false);

    // the result is not examined: a library that failed to start shows up as devices
    // that cannot be opened
    hidInitialise();

    ensureConfigFile();

    ui->pushButton_repeat->setCheckable(true);
    ui->pushButton_AutoFile->setCheckable(true);

    ui->pushButton_repeat->setVisible(readConfigBool(kKeyRepeat));
    ui->pushButton_AutoFile->setVisible(readConfigBool(kKeyAutoFile));
    ui->pushButton_TEST->setVisible(readConfigBool(kKeyTestShow));

    setBackgroundColor(Qt::white);

    progress = new ProgressPacer(ui->progressBar, this);

    stepLabel = new QLabel(this);
    stepLabel->setTextFormat(Qt::PlainText);
    showStep(tr(" "));
    ui->statusBar->addPermanentWidget(stepLabel, 0);

    // beside the settings file and Log/; out of sight unless records cannot be saved
    history = new StationHistory(QDir::current().absoluteFilePath(kHistoryFileName), this);
    connect(history, &StationHistory::problemChanged, this, &Boot::showHistoryProblem);
    showHistoryProblem(history->problem());
    // the line's central history, when the settings name its service: sent after each commit
    if (CentralSync *sync = startCentralSync(readConfigString(kKeyHistoryService), history->filePath(), this)) {
        connect(history, &StationHistory::committed, sync, &CentralSync::wake);
        showCentralSyncProblems(sync, ui->statusBar);
    }
    startFactory();
}

Boot::~Boot()
{
    // an attempt cut short by closing the window still leaves its record
    abandonAttempt(QStringLiteral("window closed during the attempt"));
    delete ui;
}

void Boot::setBackgroundColor(const QColor &color)
{
    QPalette palette = ui->centralWidget->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(color));
    ui->centralWidget->setAutoFillBackground(true);
    ui->centralWidget->setPalette(palette);
}

void Boot::showStep(const QString &text)
{
    stepText = text;
    stepLabel->setText(shownText(text));
}
