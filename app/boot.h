#pragma once

#include "history/attempt_record.h"
#include "upgrade/attempt.h"
#include "upgrade/attempt_log.h"
#include "upgrade/timing.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QSerialPort>
#include <QString>

class ProgressPacer;
class QColor;
class QDateTime;
class QLabel;
class QSerialPortInfo;
class StationHistory;
class QTimer;

namespace Ui {
class Boot;
}

// The main window, and the owner of everything an upgrade attempt needs. Its member
// functions live with their subsystem: the reply handler, supervision timer and attempt
// start in upgrade/, the scan in hid/, the image loading and failure log in files/, the
// record of each attempt in history/.
class Boot : public QMainWindow
{
    Q_OBJECT

public:
    explicit Boot(QWidget *parent = nullptr);
    ~Boot() override;

    // colours the central area; the menu, tool and status bars keep their own colours
    void setBackgroundColor(const QColor &color);

    // in upgrade/send_serial.cpp: logs one "OUT:  " line, then writes the bytes to the port
    // in a single write
    void sendSerial(const QByteArray &bytes);

    // in files/load_bin_file.cpp: re-reads the image at binPath; reports through the status
    // bar and the members it sets
    void loadBinFile();

    // in files/write_log_file.cpp: closes logText with the status message and writes it to
    // a new file under Log/; the file's name, or an empty text when it could not be saved
    QString writeLogFile();

private slots:
    // in upgrade/reply_handler.cpp
    void ReadSerial();
    void SerialRecive();
    // in upgrade/supervision.cpp
    void TimeUp();
    // in files/load_bin_file.cpp
    void on_pushButton_File_clicked();
    // in upgrade/attempt_start.cpp
    void on_pushButton_UpGrade_clicked();
    void on_pushButton_repeat_clicked(bool checked);
    // in hid/scan.cpp
    void on_pushButton_scan_clicked();
    void on_pushButton_TEST_clicked();

private:
    // in upgrade/verdict.cpp: the one place an attempt ends: shows the verdict, counts it
    // and, for a failure, writes the log; `failureMessage` is the status text of a failure.
    // No attempt runs afterwards, so nothing the device sends later moves the steps, the
    // timer or the counters.
    void giveVerdict(AttemptVerdict verdict, const QString &failureMessage = QString());
    // in files/write_log_file.cpp: the permanent red mark in the status bar, with `error` as
    // its tool tip, and the reason on standard error: a failure log that could not be saved
    void showLogNotSaved(const QDateTime &when, const QString &error);
    // in upgrade/reply_handler.cpp: a port that reports an error after its device left: what
    // had arrived is kept for the examination already arranged, then the port is let go
    void serialPortError(QSerialPort::SerialPortError error);
    // in hid/scan.cpp: the scan is worth making now: the attempt's port has been let go (so
    // the device just flashed cannot be listed by its boot-mode port), and in repeat mode a
    // device the loop would start is there
    bool scanWorthwhile();
    // arranges the scan after a verdict or an empty scan: `timing`'s way, at the latest
    // after kRescanDelay
    void arrangeScan(const LineTiming &timing);

    // the station history (history/attempt_history.cpp): a record begun with the row, the
    // device's serial number and the image as the attempt starts, or written at once for a
    // start that stopped before the port search; closed and written at the verdict
    AttemptRecord newAttemptRecord(const QDateTime &pressedUtc) const;
    void recordNotStarted(const QDateTime &pressedUtc);
    void beginAttemptRecord(const QDateTime &pressedUtc, const QString &deviceSerial);
    void noteBootPort(const QSerialPortInfo &port);
    // closes the record with the window's texts and counters and hands it to the history;
    // `statusMessage` in place of the status bar's for an attempt that ends without a verdict
    void writeRecord(AttemptRecord &record, const QString &result, const QString &logFile,
                     const QString &statusMessage = QString());
    // the mark in the status bar while records are not being saved, the reason as tool tip
    void showHistoryProblem(const QString &problem);

    Ui::Boot *ui = nullptr;
    QLabel *stepLabel = nullptr;
    QLabel *logNotSavedMark = nullptr; // made when the first log cannot be saved
    QByteArray binData;
    QByteArray rxBuffer;
    qint32 blockTotal = 0;
    qint32 blockIndex = 0;
    QTimer *timer = nullptr;
    QSerialPort *serial = nullptr;
    bool bootImage = false;
    qint32 step = 0;
    quint32 portSearchTries = 0;
    quint32 handshakeTries = 0;
    QString logText;
    ReceivedLogCount receivedLogCount; // what logText holds of the received bytes
    bool repeatMode = false;
    QString binPath;
    AttemptImage attemptImage;  // what the running (or last) attempt flashes
    bool attemptRunning = false; // from a start until its verdict
    QByteArray hungUpBytes;     // read off a hung-up port before it was closed, not yet examined
    const LineTiming *timing = &kSpecifiedTiming; // of the running (or last) attempt
    ProgressPacer *progress = nullptr;
    QPointer<StationHistory> history; // null: no records kept
    AttemptRecord attemptRecord;      // of the running (or last) attempt
    QLabel *historyMark = nullptr;    // made when records first cannot be saved
};
