// murvelbox-server --backup while a running server saves drafts without pause, then --restore:
// every restored draft is one whole version that was saved, and every database is sound.
#include "backup_fixtures.h"
#include "headless/backup_restore.h"
#include "headless/sqlite_snapshot.h"
#include "support/test_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace murvel;
using namespace murvel::test;

namespace {

const QStringList kDrafts{"ALPHA.md", "BRAVO.md", "CHARLIE.md", "DELTA.md"};
constexpr int kSavesDuringBackups = 100;

// Large enough to take many reads, and every line names its version: a file put together from
// two versions is never equal to either of them.
QByteArray draftVersion(const QString &name, int n)
{
    const QByteArray line = QStringLiteral("%1 version %2\n").arg(name).arg(n).toUtf8();
    return "# " + name.toUtf8() + "\n\n" + line.repeated(48 * 1024 / line.size());
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

QStringList serverArguments(const QString &appDir, const QString &option, const QString &file)
{
    return {QStringLiteral("--app-dir"), appDir, option, file};
}

Run runToEnd(QProcess &process)
{
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

Run runServerCommand(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(MURVEL_SERVER_BIN), arguments);
    return runToEnd(process);
}

} // namespace

class TestBackupUnderLoad : public QObject
{
    Q_OBJECT

private slots:
    void backupDuringSavesRestoresWholeVersions()
    {
        QTemporaryDir work;
        TestServer server;
        TestHttpClient client = server.client();
        std::map<QString, QSet<QByteArray>> saved;
        int n = 0;
        auto saveNext = [&] {
            const QString name = kDrafts[n % kDrafts.size()];
            const QByteArray content = draftVersion(name, n++);
            const HttpReply reply = client.postJson("/api/drafts/save", {{"filename", sstr(name)}, {"content", content.toStdString()}},
                                                    {{"Authorization", server.bearer()}});
            saved[name].insert(content);
            return reply.status;
        };
        for (int i = 0; i < kDrafts.size(); ++i)
            QCOMPARE(saveNext(), 200);

        // Backups one after the other until a hundred saves were made while one ran; every one
        // of them restores to a sound library.
        int savesDuringBackups = 0;
        int backups = 0;
        QString backupFile;
        qint64 backupMs = 0;
        while (savesDuringBackups < kSavesDuringBackups) {
            backupFile = work.filePath(QStringLiteral("library-%1.tar.zst").arg(++backups));
            QProcess backup;
            bool done = false;
            connect(&backup, &QProcess::finished, this, [&] { done = true; });
            connect(&backup, &QProcess::errorOccurred, this, [&] { done = true; });
            QElapsedTimer clock;
            clock.start();
            backup.start(QStringLiteral(MURVEL_SERVER_BIN), serverArguments(server.appDir(), "--backup", backupFile));
            // Each reply spins the loop that reports the backup's end.
            const QDeadlineTimer deadline(120000);
            while (!done && !deadline.hasExpired()) {
                QCOMPARE(saveNext(), 200);
                ++savesDuringBackups;
            }
            const Run run = runToEnd(backup);
            backupMs += clock.elapsed();
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains("Backed up"), qPrintable(run.out));
            verifyRestore(backupFile, work.filePath(QStringLiteral("restored-%1").arg(backups)), saved);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d backups during %d saves, %.0f saves a second while they ran", backups, savesDuringBackups,
              savesDuringBackups * 1000.0 / double(qMax<qint64>(backupMs, 1)));

        // A server opens the restored library as its own.
        TestServer::Setup fromBackup;
        fromBackup.prepareAppDir = [&](const QString &appDir) { backup::restoreBackup(backupFile, appDir); };
        TestServer again(fromBackup);
        QStringList listed;
        for (const Json &draft : again.get("/api/drafts").json())
            listed << qstr(draft["filename"].get<std::string>());
        listed.sort();
        QCOMPARE(listed, kDrafts);

        // The restored folder now holds a library: a second restore into it is refused.
        const QString restored = work.filePath(QStringLiteral("restored-%1").arg(backups));
        const QStringList before = filesBelow(restored);
        const Run refused = runServerCommand(serverArguments(restored, "--restore", backupFile));
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("not empty"), qPrintable(refused.err));
        QCOMPARE(filesBelow(restored), before);
    }

private:
    // Restores with the program into `restored` and checks what came back.
    void verifyRestore(const QString &backupFile, const QString &restored, std::map<QString, QSet<QByteArray>> &saved)
    {
        const Run restore = runServerCommand(serverArguments(restored, "--restore", backupFile));
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
        for (const QString &name : kDrafts) {
            const QByteArray text = readFile(restored + "/DRAFTS/" + name);
            QVERIFY2(saved[name].contains(text), qPrintable(name + " is not a version that was saved"));
        }
        QStringList databases;
        for (const QString &file : filesBelow(restored)) {
            if (backup::isSqliteDatabase(restored + '/' + file)) {
                databases << file;
                QCOMPARE(integrityCheck(restored + '/' + file), QStringLiteral("ok"));
            }
        }
        for (const char *expected : {"murvelbox_jobs.db", "sync_ledger.db", "users.db"})
            QVERIFY2(databases.contains(expected), qPrintable(databases.join(", ")));
    }
};

QTEST_GUILESS_MAIN(TestBackupUnderLoad)
#include "test_backup_under_load.moc"
