#pragma once

#include <QString>

// What ends a command early: one line for standard error and the exit status. A wrong command
// line exits with 2; a file that cannot be read or written, or a list that does not verify,
// with 1.
struct ReleaseToolError
{
    enum Kind { Usage = 2, Failed = 1 };
    Kind kind;
    QString message;
};

[[noreturn]] inline void throwUsageError(const QString &message)
{
    throw ReleaseToolError{ReleaseToolError::Usage, message};
}

[[noreturn]] inline void throwFailure(const QString &message)
{
    throw ReleaseToolError{ReleaseToolError::Failed, message};
}
