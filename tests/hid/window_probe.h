#pragma once

#include "app/boot.h"
#include "settings/settings.h"

#include <QComboBox>
#include <QPalette>
#include <QPushButton>
#include <QSerialPort>
#include <QStatusBar>
#include <QStringList>
#include <QtTest>

// What an operator sees of the window, and the settings written before it is made.

inline QComboBox *deviceList(Boot &boot)
{
    return boot.findChild<QComboBox *>(QStringLiteral("comboBox_hid"));
}

inline QStringList rowTexts(Boot &boot)
{
    QStringList texts;
    QComboBox *list = deviceList(boot);
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

inline QString statusText(Boot &boot)
{
    return boot.statusBar()->currentMessage();
}

inline QColor background(Boot &boot)
{
    QWidget *central = boot.centralWidget();
    return central->autoFillBackground() ? central->palette().color(QPalette::Window) : QColor();
}

inline QString serialPortName(Boot &boot)
{
    return boot.findChild<QSerialPort *>()->portName();
}

inline void clickScan(Boot &boot)
{
    boot.findChild<QPushButton *>(QStringLiteral("pushButton_scan"))->click();
}

// settings written into the working directory before the window reads them
inline void writeVendorSettings(const QString &homeVid, const QString &customVid)
{
    writeConfigString(kKeyHomeVid, homeVid);
    writeConfigString(kKeyCustomVid, customVid);
}
