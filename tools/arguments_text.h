#pragma once

#include <QByteArray>
#include <QString>

// The first command-line argument that is not UTF-8 text, or 0 when all are. Qt reads the
// arguments as UTF-8: a file name in another encoding would come out as the name of a file
// that is not there, so the programs refuse it as what it is.
inline int firstArgumentNotUtf8(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (QString::fromUtf8(argument).toUtf8() != argument)
            return i;
    }
    return 0;
}
