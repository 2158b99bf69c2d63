/*
 * Builds a log's file name from the time, the cleaned place and the ordinal.
 */
#include "log_file_name.h"

#include <QLocale>
#include <QRegularExpression>

QString logFileName(const QDateTime &when, int ordinal, const QString &place)
{
    QString name = QLocale::c().toString(when, QStringLiteral("yy-MM-dd hh-mm-ss")) + QStringLiteral("log");
    if (!place.isEmpty()) {
        static const QRegularExpression kNotInName(QStringLiteral("[^0-9A-Za-z.-]"));
        // Each unsuitable character becomes one "_", so "1:2" gives "1_2"; the copy leaves the
        // caller's text unchanged.
        name += QLatin1Char(' ') + QString(place).replace(kNotInName, QStringLiteral("_"));
    }
    if (ordinal > 1)
        name += QLatin1Char('-') + QString::number(ordinal);
    return name + QStringLiteral(".txt");
}
