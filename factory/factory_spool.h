#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The factory link's messages on disk (SQLite, WAL) from the moment they are made until the
// broker has settled them, so that an absent broker, a crash or a restart loses none. Each
// thread that touches the spool opens its own FactorySpool on the same file: the front-end
// appends, the link's thread reads in order and removes what was settled.
// the spool's file in the working directory of the window, the station and firmware-line-flash
inline const QString kFactorySpoolFile = QStringLiteral("factory-spool.sqlite");

struct FactorySpoolLimits {
    qint64 messages = 1000000;
    qint64 bytes = qint64(1) << 30;
};

class FactorySpool
{
public:
    using Limits = FactorySpoolLimits;
    struct Message {
        qint64 id = 0;          // the order of sending
        QByteArray body;        // the envelope, as JSON
    };
    enum class Append {
        Stored,
        Full,    // the spool holds its most; the message is not kept
        Failed,  // the file cannot be written
    };

    explicit FactorySpool(const QString &path, Limits limits = Limits());
    ~FactorySpool();
    FactorySpool(const FactorySpool &) = delete;
    FactorySpool &operator=(const FactorySpool &) = delete;

    // empty when the file is open and takes messages; else why not ("is a folder, not a
    // file", "cannot be opened: …", "is damaged or no spool: …", "cannot be written: …")
    QString problem() const { return openProblem; }
    QString path() const { return filePath; }

    Append append(const QByteArray &body);
    // up to `limit` messages with an id above `afterId`, in order
    QList<Message> after(qint64 afterId, int limit);
    bool remove(const QList<qint64> &ids);
    qint64 count();

private:
    bool full();

    QString filePath;
    QString connection;
    Limits limits;
    QString openProblem;
};
