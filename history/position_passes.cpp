#include "position_passes.h"

#include "history/attempt_record.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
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
            // the newest record of each position; a file of an older tool has no positions.
            // Read by name: a file not yet brought to this version lacks the columns of the
            // hash of the bytes sent.
            query.setForwardOnly(true);
            const bool read = query.exec(QStringLiteral(
                "SELECT * FROM attempts"
                " WHERE id IN (SELECT MAX(id) FROM attempts WHERE port_position <> '' GROUP BY port_position)"));
            while (read && query.next()) {
                const QSqlRecord row = query.record();
                const auto text = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
                if (text("result") != kResultSuccess)
                    continue;
                QString sent = text("sent_sha256");
                if (sent.isEmpty() && text("image_sha256_of") != kImageHashOfFile)
                    sent = text("image_sha256");
                passes << PositionPass{text("port_position"), text("device_serial"), sent};
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return passes;
}
