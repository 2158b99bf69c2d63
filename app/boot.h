#pragma once

#include "line/attempt_records.h"
#include "line/image_admission.h"
#include "line/repeat_choice.h"
#include "history/attempt_record.h"
#include "upgrade/attempt.h"
#include "upgrade/timing.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <optional>

class FactoryLink;
class ProgressPacer;
class QElapsedTimer;
class QColor;
class QDateTime;
class QLabel;
class QTimer;
class StationHistory;
class UpgradeAttempt;
struct AttemptOutcome;
struct ListedDevice;

namespace Ui {
class Boot;
}

// The main window: the operator's front-end to one upgrade attempt at a time. Each UpGrade
// makes an attempt object (upgrade/upgrade_attempt.h) and the window shows what it reports.
// Its member functions live with their subsystem: the attempt start and the verdict shown in
// app/, the scan and the repeat loop in hid/, the image loading in files/, the record of each
// attempt in history/.
class Boot : public QMainWindow
{
    Q_OBJECT

public:
    explicit Boot(QWidget *parent = nullptr);
    ~Boot() override;

    // colours the central area; the menu, tool and status bars keep their own colours
    void setBackgroundColor(const QColor &color);

    // in app/load_bin_file.cpp: re-reads the image at binPath; reports through the status
    // bar and the members it sets
    void loadBinFile();

    // in app/write_log_file.cpp: closes an attempt's log with the status message and writes
    // it to a new file under Log/; the file's name, or an empty text when it could not be saved
    QString writeLogFile(QString attemptLog);

private slots:
    // in app/load_bin_file.cpp
    void on_pushButton_File_clicked();
    // in app/attempt_start.cpp
    void on_pushButton_UpGrade_clicked();
    void on_pushButton_repeat_clicked(bool checked);
    // in app/scan.cpp
    void on_pushButton_scan_clicked();
    void on_pushButton_TEST_clicked();

private:
    // in app/attempt_view.cpp: shows the verdict of the running attempt, counts it and, for a
    // failure, writes its log; the scan after a success
    void showVerdict(const AttemptOutcome &outcome);
    // in app/attempt_start.cpp: ends the running attempt, if any, without a verdict; its
    // record says why
    void abandonAttempt(const QString &reason);
    // in app/write_log_file.cpp: the permanent red mark in the status bar, with `error` as
    // its tool tip, and the reason on standard error: a failure log that could not be saved
    void showLogNotSaved(const QDateTime &when, const QString &error);
    // in app/scan.cpp: the scan is worth making now: the boot-mode port of the unit just
    // flashed has gone (so that unit cannot be listed by it), and in repeat mode a device the
    // loop would start is there
    bool scanWorthwhile();
    // in app/scan.cpp: in repeat mode, a look at the bus every port search period while the
    // unit just flashed is held back and no attempt runs, so that the unit taken off is seen
    // gone even when the next one is put in its place between two of the loop's scans
    void watchFlashedUnit();
    // arranges the scan after a verdict or an empty scan: `timing`'s way, at the latest
    // after kRescanDelay
    void arrangeScan(const LineTiming &timing);
    // the step label: as text for people, in plain text (the chip models a device sends stand
    // in it); its record keeps the text itself
    void showStep(const QString &text);

    // the station history (app/attempt_history.cpp): a record begun with the row, the
    // device's serial number and the image as the attempt starts, or written at once for a
    // start that stopped before the port search
    RecordStart recordStart(const QDateTime &pressedUtc, const QString &deviceSerial = QString()) const;
    void recordNotStarted(const QDateTime &pressedUtc);
    AttemptRecord beginAttemptRecord(const QDateTime &pressedUtc, const QString &deviceSerial) const;
    // completes a record of the attempt with what the window shows (status message, step
    // label, counters) and hands it to the history; `statusMessage` in place of the status
    // bar's for an attempt that ends without a verdict
    void writeRecord(const AttemptRecord &record, const QString &logFile, const QString &statusMessage = QString());
    // the mark in the status bar while records are not being saved, the reason as tool tip
    void showHistoryProblem(const QString &problem);

    // the factory link (app/factory_window.cpp), when the settings file names a broker:
    // opened with the window, told each attempt's start and record, asked about each unit
    // first when it checks units; its mark in the status bar only while there is trouble
    void startFactory();
    void showFactoryStatus();
    void factoryUnitStarted(const QString &deviceSerial);
    void factoryUnitEnded(const AttemptRecord &record);
    // asks about the unit of the selected row, then upgrades it or records its refusal (or,
    // without the link asked for, records it not started); false when no check is due and the
    // upgrade goes on at once
    bool checkUnitFirst(const QDateTime &pressedUtc, const QElapsedTimer &sincePressed);
    void refusedByFactory(const QDateTime &pressedUtc, const QString &reason);
    // the repeat loop leaves the unit of the selected row alone while it stays on the line
    void leaveSelectedUnitAlone();
    // the selected row of the device list as the scan listed it (hid/scan)
    ListedDevice selectedDevice() const;
    // the UpGrade after the image is loaded (and the unit let through)
    void upgrade(const QDateTime &pressedUtc, QElapsedTimer sincePressed);

    Ui::Boot *ui = nullptr;
    QLabel *stepLabel = nullptr;
    QString stepText; // the step label's text, before it is made fit to show
    QLabel *logNotSavedMark = nullptr; // made when the first log cannot be saved
    // the image loaded, as admitted: its file, named by its SHA-256, and its release
    AdmittedImage binImage;
    // what the data frames carry of it: filled to its whole region when All Erase was ticked
    // at the load (binAllErase); no bytes while no image is loaded
    AttemptImage binSent;
    bool binAllErase = false;
    bool repeatMode = false;
    QString binPath;
    UpgradeAttempt *attempt = nullptr; // the running or the last attempt; null before the first
    // what its unit's firmware reported as it started; unset for a port row, started as its boot port
    std::optional<QString> attemptFirmwareSerial;
    RepeatChoice repeatChoice;
    QTimer *unitWatch = nullptr; // made at the first success in repeat mode
    ProgressPacer *progress = nullptr;
    QPointer<StationHistory> history; // null: no records kept
    QLabel *historyMark = nullptr;    // made when records first cannot be saved
    FactoryLink *factory = nullptr;   // null: off
    QLabel *factoryMark = nullptr;    // made when the link first has trouble to show
    QString factoryNote;              // what the last unit check decided without an answer
    QString factoryRefusal;           // a link asked for and not to be had: why nothing is flashed
    QString factoryTransaction;       // of the attempt running
    QString factoryUnitName;          // its unit as the factory names it
    bool checkingUnit = false;        // an UpGrade waits for the factory's answer
};
