// A server killed in the middle of a job: after the restart the job shows as failed and can be
// retried, and the database is intact.
#include "job_test_support.h"

#include "tools/tool_resolver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace murvel;
using namespace murvel::test;

class TestWorkerRestart : public QObject
{
    Q_OBJECT

private slots:
    void killedMidJobFailsAfterRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString db = dir.filePath(QStringLiteral("murvelbox_jobs.db"));
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString source = dir.filePath(QStringLiteral("clip.mp4"));
        QDir().mkpath(data);
        QFile(source).open(QIODevice::WriteOnly);
        // The fake ffmpeg lives as long as the process that started it.
        writeFakeTool(program, QStringLiteral("ffmpeg"), "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n");

        QProcess child;
        child.start(QStringLiteral(JOB_WORKER_CHILD), {data, db, program, source});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("running 1"), 20000);
        child.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(child.waitForFinished());

        ToolResolver resolver(program, program);
        JobQueueOptions options;
        options.tickIntervalMs = 60'000;
        JobQueue queue(std::make_unique<TestJobConfig>(), data, db, resolver, options);
        QCOMPARE(jobStatus(queue, 1), QStringLiteral("running"));
        EventLog log;
        queue.addListener(log.listener());
        queue.startWorker();
        const Json job = *queue.getJob(1);
        QCOMPARE_JSON(job["status"], Json("failed"));
        QCOMPARE_JSON(job["error"], Json("Exception: Interrupted: the server stopped while this job was running"));
        QVERIFY(log.events.empty());
        QCOMPARE(queue.retryJob(1), 2);
        queue.stopWorker();

        SQLite::Database check(db.toStdString(), SQLite::OPEN_READONLY);
        QCOMPARE(check.execAndGet("PRAGMA integrity_check").getString(), std::string("ok"));
        QCOMPARE(check.execAndGet("SELECT COUNT(*) FROM jobs").getInt(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWorkerRestart)
#include "test_worker_restart.moc"
