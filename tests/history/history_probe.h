#pragma once

#include "history/attempt_record.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

// Reads a history file on a connection of its own, as another program would.
class HistoryProbe
{
public:
    explicit HistoryProbe(const QString &path);
    ~HistoryProbe();
    HistoryProbe(const HistoryProbe &) = delete;
    HistoryProbe &operator=(const HistoryProbe &) = delete;

    QSqlDatabase &database() { return db; }
    // the first column of every row of `sql`; QVariant::Invalid rows when it failed
    QVariantList column(const QString &sql);
    QVariant value(const QString &sql);
    // every record in id order, and their ids
    QList<AttemptRecord> records();
    QList<qint64> ids();

private:
    QString name;
    QSqlDatabase db;
};

// a record with every field set to a value of its own, told apart by `tag`
AttemptRecord sampleRecord(const QString &tag);

// Collects what is written to standard error through qWarning while it lives.
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();
    QStringList messages() const;
};
