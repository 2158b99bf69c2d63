#pragma once

#include "history/attempt_record.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// A station history file on a connection of its own, as another program would have it: to
// read what the tool wrote, or to write a file by hand with plain SQL in the layout of the
// file's first version (table attempts, WAL, user_version 1), for tests that read, send or
// migrate history without the tool writing it.
class HistoryFixture
{
public:
    enum Start {
        AsFound,       // the file as it is (an empty one when it is missing)
        FirstVersion,  // a new file of the first version; every column of a record has a default
    };

    explicit HistoryFixture(const QString &path, Start start = AsFound);
    ~HistoryFixture();
    HistoryFixture(const HistoryFixture &) = delete;
    HistoryFixture &operator=(const HistoryFixture &) = delete;

    QString path() const { return filePath; }
    QSqlDatabase database() const;

    // adds one record (column name -> value over the defaults); returns its local id
    qint64 add(const QVariantMap &columns = {});
    // runs a statement on the file, e.g. to change a record by hand; fails the test on error
    void exec(const QString &statement);

    // the first column of every row of `sql`; one QVariant::Invalid row when it failed
    QVariantList column(const QString &sql);
    QVariant value(const QString &sql);
    // every record in id order, and their ids
    QList<AttemptRecord> records();
    QList<qint64> ids();
    // the number of records with central_sent = 1
    int sentCount();

    // the first version's table, spelled out as that version made it; extraColumns (", a TEXT")
    // go at its end
    static QString firstVersionTable(const QString &extraColumns = QString());

    // Takes the file's write lock on a connection of its own, as another program holding it
    // would; the returned function lets go of it.
    static std::function<void()> lockExclusively(const QString &path);

private:
    QString filePath;
    QString connection;
};

// a record with every field set to a value of its own, told apart by `tag`
AttemptRecord sampleRecord(const QString &tag);
