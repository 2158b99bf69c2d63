#include "app/boot.h"
#include "settings/settings.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

// The window shows a central database that refuses the station: a mark at the right end of
// the status bar, its tool tip the reason and the number of records waiting. No server is
// needed: the service names a port nobody listens on. (That the mark goes once the records are
// sent is tested against a real server in test_central_sync.)
class TestCentralSyncMark : public QObject
{
    Q_OBJECT

private slots:
    void aCentralDatabaseThatRefusesIsMarked()
    {
        ScopedWorkingDir dir;
        QFile services(dir.filePath("pg_service.conf"));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[closed]\nhost=127.0.0.1\nport=9\ndbname=line\nuser=station\n");
        services.close();
        qputenv("PGSERVICEFILE", services.fileName().toUtf8());
        writeConfigString(kKeyHistoryService, QStringLiteral("closed"));
        {
            // two records an earlier run could not send
            HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
            file.add();
            file.add();
        }

        Boot boot;
        QLabel *mark = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((mark = boot.statusBar()->findChild<QLabel *>("label_historyNotSent")), 30000);
        QTRY_VERIFY(mark->isVisibleTo(&boot));
        QCOMPARE(mark->text(), QStringLiteral("history not sent"));
        QVERIFY2(mark->toolTip().startsWith("history not sent to service closed: "), qPrintable(mark->toolTip()));
        QVERIFY2(mark->toolTip().endsWith(" (2 records waiting)"), qPrintable(mark->toolTip()));
        // the station's own history is saved: its mark stays out of sight
        const auto *saved = boot.statusBar()->findChild<QLabel *>("label_historyNotSaved");
        QVERIFY(!saved || !saved->isVisibleTo(&boot));
    }
};

QTEST_MAIN(TestCentralSyncMark)
#include "test_central_sync_mark.moc"
