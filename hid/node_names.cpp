/*
 * Joins the sorted names in two sysfs folders, one line per folder, so an unchanged set gives
 * identical text.
 */
#include "node_names.h"

#include <QDir>

QByteArray usbNodeNames()
{
    QByteArray names;
    for (const char *folder : {"/sys/class/hidraw", "/sys/class/tty"}) {
        const QStringList entries =
            QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        names += entries.join(QLatin1Char(' ')).toUtf8() + '\n';
    }
    return names;
}
