#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// firmware-line-history replay run as a program, as an engineer runs it: it hands over to the
// replay program beside it, which runs under the umockdev preload of its own accord
struct ReplayRunResult
{
    int status = -1;
    QString out;
    QString err;
};

inline QProcess *startReplay(const QStringList &arguments)
{
    auto *process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    environment.remove(QStringLiteral("BOOT_EMU_PRIVATE_TMPDIR"));
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(READER_PROGRAM), QStringList{QStringLiteral("replay")} + arguments);
    return process;
}

inline ReplayRunResult finishReplay(QProcess *process)
{
    ReplayRunResult result;
    if (process->waitForFinished(120000) && process->exitStatus() == QProcess::NormalExit)
        result.status = process->exitCode();
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    delete process;
    return result;
}

inline ReplayRunResult replay(const QStringList &arguments)
{
    return finishReplay(startReplay(arguments));
}
