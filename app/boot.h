#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>

class QColor;
class QLabel;
class QSerialPort;
class QTimer;

namespace Ui {
class Boot;
}

// The main window, and the owner of everything an upgrade attempt needs. Its member
// functions live with their subsystem: the reply handler, supervision timer and attempt
// start in upgrade/, the scan in hid/, the image loading and failure log in files/.
class Boot : public QMainWindow
{
    Q_OBJECT

public:
    explicit Boot(QWidget *parent = nullptr);
    ~Boot() override;

    // colours the central area; the menu, tool and status bars keep their own colours
    void setBackgroundColor(const QColor &color);

    // logs one "OUT:  " line, then writes the bytes to the port in a single write
    void sendSerial(const QByteArray &bytes);

    // re-reads the image at binPath; reports through the status bar and the members it sets
    void loadBinFile();

    // appends the status message to logText and writes logText to a new file under Log/
    void writeLogFile();

private slots:
    void ReadSerial();
    void SerialRecive();
    void TimeUp();
    void on_pushButton_File_clicked();
    void on_pushButton_UpGrade_clicked();
    void on_pushButton_scan_clicked();
    void on_pushButton_TEST_clicked();
    void on_pushButton_repeat_clicked(bool checked);

private:
    Ui::Boot *ui = nullptr;
    QLabel *stepLabel = nullptr;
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
    bool repeatMode = false;
    QString binPath;
};
