#pragma once

#include <QString>

// What ends a command early: one line for standard error and the exit status. Usage errors
// (an unknown option, a bad value) exit with 2, a history that cannot be read with 1.
struct ReaderError
{
    enum Kind { Usage = 2, Source = 1 };
    Kind kind;
    QString message;
};

[[noreturn]] inline void throwUsageError(const QString &message)
{
    throw ReaderError{ReaderError::Usage, message};
}

[[noreturn]] inline void throwSourceError(const QString &message)
{
    throw ReaderError{ReaderError::Source, message};
}
