#pragma once

#include <QString>
#include <QVariantMap>

// A station history file written with plain SQL in the agreed layout (table attempts, WAL,
// user_version 1), for tests that read or send history without the tool writing it.
// Every column has a plain default; a record names only the columns that matter to a test.
class HistoryFixture
{
public:
    explicit HistoryFixture(const QString &path);  // creates the file and its table
    ~HistoryFixture();
    HistoryFixture(const HistoryFixture &) = delete;
    HistoryFixture &operator=(const HistoryFixture &) = delete;

    // adds one record (column name -> value over the defaults); returns its local id
    qint64 add(const QVariantMap &columns = {});
    // runs a statement on the file, e.g. to change a record by hand; fails the test on error
    void exec(const QString &statement);
    // the number of records with central_sent = 1
    int sentCount();

    QString path() const { return filePath; }

private:
    QString filePath;
    QString connection;
};
