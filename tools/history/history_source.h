#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

class QSqlQuery;
class QTemporaryDir;

// Where the records come from: a station's SQLite file or the line's central database,
// named by its libpq service.
struct HistorySource
{
    QString databaseFile;  // used when service is empty
    QString service;
    bool defaultFile = false;  // no --db: databaseFile is what the default lookup found, if anything
    // further station files read together with databaseFile, as one history: the installed
    // window's and station's, both found without --db
    QStringList moreFiles;

    QString describe() const;  // for messages: the file's name or "service NAME"
};

// A history opened for reading, and how to ask it in SQL: a station's file and the central
// table name the record number and the times differently, and the central table may be of
// the first layout, without file ids. Neither is ever changed: a station's file is read as
// openStationFile() says, so that the tool may keep writing it meanwhile.
class HistoryDatabase
{
public:
    // Throws ReaderError with one line when the file is missing or is not a history database,
    // is locked, or the service cannot be reached or holds no history.
    explicit HistoryDatabase(const HistorySource &source);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    bool isCentral() const { return central; }
    // the connection, for reading a station's file through SQLite's own interface
    QSqlDatabase database() const { return db; }
    QString what() const { return description; }

    // a column by its name; '' for a column that older tools' histories lack
    QString column(const QString &name) const;
    // a select-list expression of each kind of column
    QString localId() const;               // the record's number in its station's file
    QString fileId() const;                // the station file's identity ('' where unknown)
    QString timeText(const QString &column) const;  // a time as the stores' ISO 8601 text
    QString timeParameter() const;         // "?" bound to such a text, compared as a time
    QString flag(const QString &column) const;      // a flag as 0 or 1
    // the order in which attempts started, ties broken by station, file and number
    QString startOrder(bool newestFirst = false) const;
    // true when the file name (the part after the last '/') of column equals the bound text
    QString fileNameEquals(const QString &column) const;

    // runs a statement with its bound values, forward only; throws ReaderError
    // ("cannot read WHAT: reason") when the history refused it
    QSqlQuery run(const QString &sql, const QVariantList &values);

private:
    void openStationHistory(const QString &path);
    // reads the files together with the one open, through a view that takes the place of
    // its attempts table
    void addStationFiles(const QStringList &paths);
    void openCentral(const QString &service);
    void checkColumns();

    // a named Qt SQL connection, removed again with this object, also when its constructor
    // throws
    struct Connection
    {
        QString name;
        QSqlDatabase db;
        ~Connection();
    };

    std::unique_ptr<QTemporaryDir> copyDir;  // outlives the connection that reads a copy in it
    std::vector<std::unique_ptr<QTemporaryDir>> moreCopyDirs;  // the same for the files added
    Connection connection;
    QSqlDatabase &db = connection.db;
    QString description;
    bool central = false;
    bool hasFileId = false;
    QStringList absentColumns;  // columns added later that this history lacks
};
