#include "log_file_name.h"

#include <QLocale>

QString logFileName(const QDateTime &when, int ordinal)
{
    QString name = QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm-ss"))
                   + QStringLiteral("log");
    if (ordinal > 1)
        name += QLatin1Char('-') + QString::number(ordinal);
    return name + QStringLiteral(".txt");
}
