#pragma once

#include "reader_commands.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

// a command line of firmware-line-history run in this process, as the program runs it
struct Run
{
    int status;
    QString out;
    QString err;
};

inline Run reader(const QStringList &arguments)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int status = runReader(arguments, outStream, errStream);
    outStream.flush();
    errStream.flush();
    return {status, out, err};
}
