#include "position_passes.h"

#include "history/attempt_record.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

QList<PositionPass> lastPassPerPosition(const QString &filePath)
{
    QList<PositionPass> passes;
    if (!QFileInfo(filePath).isFile())
        return passes;
    const QString connection = QStringLiteral("position-passes-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery query(db);
            // the newest record of each position; a file of an older tool has no positions
            query.setForwardOnly(true);
            const bool read = query.exec(QStringLiteral(
                "SELECT port_position, device_serial, image_sha256, result FROM attempts"
                " WHERE id IN (SELECT MAX(id) FROM attempts WHERE port_position <> '' GROUP BY port_position)"));
            while (read && query.next()) {
                if (query.value(3).toString() != kResultSuccess)
                    continue;
                passes << PositionPass{query.value(0).toString(), query.value(1).toString(),
                                       query.value(2).toString()};
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return passes;
}
