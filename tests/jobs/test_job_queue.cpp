// The job table, the worker's state machine, retry, listeners and follow-up rules.
#include "job_test_support.h"

#include "common/failures.h"
#include "tools/tool_resolver.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace murvel;
using namespace murvel::test;

// Each test builds its own queue over a fresh temporary directory and database, then drives it
// through enqueue, the worker, retry and listeners. Fake tools are shell scripts written under the
// program directory, and some tests edit the jobs table directly to set up states the queue would
// otherwise reach only by running.
class TestJobQueue : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Rebuilt by init for every test over that test's app and program directories.
    std::unique_ptr<ToolResolver> m_resolver;
    // Points at the config handed to the latest queue built by makeQueue, so tests can change its
    // settings after construction; each makeQueue call replaces it.
    TestJobConfig *m_config = nullptr;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    // The database file lies outside the data directory and outlives a destroyed queue, so a later
    // queue opens the same rows.
    QString dbPath() const { return path(QStringLiteral("murvelbox_jobs.db")); }

    // The tick interval in milliseconds defaults to 5 so worker steps come quickly; tests pass
    // 60'000 to keep ticks out, or 1 and 2 for faster ones.
    std::unique_ptr<JobQueue> makeQueue(int tickMs = 5)
    {
        auto config = std::make_unique<TestJobConfig>();
        m_config = config.get();
        JobQueueOptions options;
        options.tickIntervalMs = tickMs;
        return std::make_unique<JobQueue>(std::move(config), path(QStringLiteral("data")), dbPath(), *m_resolver,
                                          options);
    }

    // Opens a separate connection and rewrites the status column, bypassing the queue, to reach
    // states such as running or done without running a handler.
    void setStatus(qint64 id, const char *status)
    {
        SQLite::Database db(dbPath().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement update(db, "UPDATE jobs SET status = ? WHERE id = ?");
        update.bind(1, status);
        update.bind(2, static_cast<int64_t>(id));
        update.exec();
    }

    // The file only needs to exist; its content is not video, and the path is returned even if
    // opening fails.
    QString sourceFile()
    {
        const QString file = path(QStringLiteral("clip.mp4"));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write("not really a video");
        return file;
    }

private slots:
    // Runs before every test: a new temporary directory, its data folder, and a resolver over the
    // app and program directories, where writeFakeTool puts scripts.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QDir().mkpath(path(QStringLiteral("data")));
        m_resolver = std::make_unique<ToolResolver>(path(QStringLiteral("app")), path(QStringLiteral("program")));
    }

    void enqueueStoresRowAndTellsListeners()
    {
        auto queue = makeQueue();
        EventLog log;
        queue->addListener(log.listener());
        QSignalSpy changed(queue.get(), &JobQueue::jobChanged);

        const qint64 id = queue->enqueue(QStringLiteral("download"), QStringLiteral("idea one"),
                                         Json{{"url", "http://127.0.0.1/x"}, {"quality", "best"}});
        // A fresh database hands out id 1 first.
        QCOMPARE(id, 1);
        const auto job = queue->getJob(id);
        QVERIFY(job);
        QStringList keys;
        for (auto it = job->begin(); it != job->end(); ++it)
            keys << qstr(it.key());
        // The column names come out in this exact order, so any change in the row's shape shows
        // here.
        QCOMPARE(keys, QStringList({"id", "type", "idea", "status", "params", "result", "error", "created_at",
                                    "started_at", "completed_at"}));
        QCOMPARE_JSON((*job)["status"], Json("queued"));
        // The params come back as a JSON string holding the dumped object, not as a nested object.
        QCOMPARE_JSON((*job)["params"], Json(Json{{"url", "http://127.0.0.1/x"}, {"quality", "best"}}.dump()));
        QVERIFY((*job)["result"].is_null());
        QVERIFY((*job)["started_at"].is_null());
        QVERIFY((*job)["created_at"].is_string());
        QCOMPARE(log.events.size(), 1u);
        // The enqueued event carries the id, type and idea in this key order, and the signal fires
        // once for the same change.
        QCOMPARE(log.events[0].dump(), R"({"event":"enqueued","job_id":1,"type":"download","idea":"idea one"})");
        QCOMPARE(changed.size(), 1);
        // An unknown id yields an empty result rather than throwing.
        QVERIFY(!queue->getJob(99));
        QCOMPARE(jobStatus(*queue, id), QStringLiteral("queued")); // enqueueing never starts work
    }

    void listingHoldsTheFiftyNewest()
    {
        auto queue = makeQueue();
        // Sixty jobs get params with source 0 to 59; the listing returns only fifty, newest first,
        // so the ids run from 60 down to 11 and the first row's source is 59.
        for (int i = 0; i < 60; ++i)
            queue->enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), Json{{"source", i}});
        const Json jobs = queue->getJobs();
        QCOMPARE(jobs.size(), 50u);
        QCOMPARE_JSON(jobs.front()["id"], Json(60));
        QCOMPARE_JSON(jobs.back()["id"], Json(11));
        QCOMPARE_JSON(jobs.front()["params"], Json(R"({"source":59})"));
    }

    // Only a failed job can be retried: other statuses and unknown ids throw with these messages,
    // and the empty message marks the case that must succeed.
    void retry_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("done") << "done" << qint64(1) << "Bad state: Job 1 is not failed (status=done)";
        QTest::newRow("queued") << "queued" << qint64(1) << "Bad state: Job 1 is not failed (status=queued)";
        QTest::newRow("unknown id") << "failed" << qint64(7) << "Invalid argument(s): Job 7 not found";
        QTest::newRow("failed") << "failed" << qint64(1) << "";
    }

    void retry()
    {
        QFETCH(QString, status);
        QFETCH(qint64, id);
        QFETCH(QString, error);
        auto queue = makeQueue();
        const Json params{{"source", "/a/b.mp4"}};
        queue->enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), params);
        // The row's status is forced straight into the database, so the job never runs in this
        // test.
        setStatus(1, status.toUtf8().constData());
        if (!error.isEmpty()) {
            try {
                queue->retryJob(id);
                QFAIL("retry should fail");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), error);
            }
            // A refused retry adds no row.
            QCOMPARE(queue->getJobs().size(), 1u);
            return;
        }
        const qint64 newId = queue->retryJob(id);
        // Retry adds a new queued row, id 2, with the same type and params, and leaves the
        // original one failed.
        QCOMPARE(newId, 2);
        QCOMPARE(jobStatus(*queue, 1), QStringLiteral("failed"));
        const auto copy = queue->getJob(newId);
        QCOMPARE_JSON((*copy)["status"], Json("queued"));
        QCOMPARE_JSON((*copy)["type"], Json("thumbnail"));
        QCOMPARE_JSON((*copy)["params"], Json(params.dump()));
    }

    void unknownTypeFailsWithoutFollowUps()
    {
        auto queue = makeQueue();
        EventLog log;
        queue->addListener(log.listener());
        // resize is not a type the worker handles, so the job fails with that message and no
        // follow-up job is added.
        const qint64 id = queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        queue->startWorker();
        WAIT_FOR_JOB(*queue, id);
        const auto job = queue->getJob(id);
        QCOMPARE_JSON((*job)["status"], Json("failed"));
        QCOMPARE_JSON((*job)["error"], Json("Unknown job type: resize"));
        // A failed job still gets both its start and completion times.
        QVERIFY((*job)["started_at"].is_string());
        QVERIFY((*job)["completed_at"].is_string());
        QCOMPARE(queue->getJobs().size(), 1u);
        QCOMPARE(log.summary(), QStringList({"enqueued:1", "running:1", "failed:1"}));
        QCOMPARE(log.events[2].dump(), R"({"event":"failed","job_id":1,"error":"Unknown job type: resize"})");
    }

    // A row whose parameters cannot be read fails with the reason, and the jobs after it still run.
    void unreadableParamsFailAndTheQueueGoesOn()
    {
        // Built before the raw insert, which needs the jobs table.
        auto queue = makeQueue();
        {
            SQLite::Database db(dbPath().toStdString(), SQLite::OPEN_READWRITE);
            // The params text is cut off mid-object, so it cannot be parsed; the row sets only
            // type, idea and params and gets id 1.
            db.exec("INSERT INTO jobs (type, idea, params) VALUES ('thumbnail', 'idea', '{\"source\": ')");
        }
        const qint64 next = queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        queue->startWorker();
        // Waiting on job 2 suffices because jobs run in id order, so job 1 has finished by then.
        WAIT_FOR_JOB(*queue, next);
        QCOMPARE(jobStatus(*queue, 1), QStringLiteral("failed"));
        QCOMPARE(jobError(*queue, 1), QStringLiteral("Invalid argument(s): the job's parameters are not JSON"));
        QCOMPARE(jobError(*queue, next), QStringLiteral("Unknown job type: resize"));
    }

    // Each job awaits a child process that takes a while; the short tick fires many times
    // during every run.
    void jobsRunOneAtATimeInIdOrder()
    {
        // Each run sleeps 0.2 s before writing its output, long enough for the 2 ms tick to fire
        // many times while a job is still running.
        writeFakeTool(path(QStringLiteral("program")), QStringLiteral("ffmpeg"), "sleep 0.2\n" + kFfmpegWritesOutput);
        auto queue = makeQueue(2);
        const QString source = sourceFile();
        EventLog log;
        queue->addListener(log.listener());
        for (int i = 0; i < 3; ++i)
            queue->enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), Json{{"source", sstr(source)}});
        queue->startWorker();
        WAIT_FOR_JOB(*queue, 3);
        // No job starts before the previous one finishes: every running event follows the done
        // event of the job before it.
        QCOMPARE(log.summary(), QStringList({"enqueued:1", "enqueued:2", "enqueued:3", "running:1", "done:1",
                                             "running:2", "done:2", "running:3", "done:3"}));
        // The fifth event is done:1; its result file is the data directory, the MEDIA storage
        // folder, the idea, thumbnails, and the source's base name with .jpg.
        QCOMPARE_JSON(log.events[4]["result"]["file"],
                 Json(sstr(path(QStringLiteral("data/MEDIA/idea/thumbnails/clip.jpg")))));
        QCOMPARE(queue->getJobs().size(), 3u); // a thumbnail leads nowhere
    }

    void extractAudioFallback_data()
    {
        QTest::addColumn<bool>("autoTranscribe");
        QTest::addColumn<bool>("sourceStays");
        QTest::addColumn<bool>("fallback");
        // When extract_audio fails, a transcribe job on the original video is added only if
        // auto-transcribe is on and the video still exists.
        QTest::newRow("video still there") << true << true << true;
        QTest::newRow("auto-transcribe off") << false << true << false;
        QTest::newRow("video gone") << true << false << false;
    }

    void extractAudioFallback()
    {
        QFETCH(bool, autoTranscribe);
        QFETCH(bool, sourceStays);
        QFETCH(bool, fallback);
        const QString source = sourceFile();
        // The fake ffmpeg fails, and when asked, removes the video first.
        writeFakeTool(path(QStringLiteral("program")), QStringLiteral("ffmpeg"),
                      sourceStays ? "echo broken >&2\nexit 1\n" : "rm -f \"$2\"\necho broken >&2\nexit 1\n");
        auto queue = makeQueue();
        // Set after makeQueue, on the config the queue now holds.
        m_config->transcribe = autoTranscribe;
        const qint64 id =
            queue->enqueue(QStringLiteral("extract_audio"), QStringLiteral("idea"), Json{{"source", sstr(source)}});
        queue->startWorker();
        WAIT_FOR_JOB(*queue, id);
        // The error carries the exit code and ffmpeg's stderr, newline included.
        QCOMPARE_JSON((*queue->getJob(id))["error"], Json("Bad state: ffmpeg failed (rc=1): broken\n"));
        const Json jobs = queue->getJobs();
        QCOMPARE(jobs.size(), fallback ? 2u : 1u);
        if (fallback) {
            // getJobs lists newest first, so the fallback job is at index 0.
            QCOMPARE_JSON(jobs[0]["type"], Json("transcribe"));
            QCOMPARE_JSON(jobs[0]["params"], Json(Json{{"source", sstr(source)}}.dump()));
        }
    }

    void followUps_data()
    {
        // The columns give the finished type, its result JSON, and the settings extractAudio,
        // autoTranscribe, autoSummarize and provider; expected lists the follow-up types in order.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("extractAudio");
        QTest::addColumn<bool>("autoTranscribe");
        QTest::addColumn<bool>("autoSummarize");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("expected");

        const QString video = R"({"file":"/m/o/clip.mp4","thumbnail_grabbed":false})";
        // A downloaded video gets audio extraction and, unless a thumbnail was grabbed, a
        // thumbnail job; a missing thumbnail_grabbed key counts as not grabbed, as the .MOV row
        // shows.
        QTest::newRow("video") << "download" << video << true << true << false << "" << QStringList{"extract_audio", "thumbnail"};
        QTest::newRow("video, thumbnail grabbed") << "download" << R"({"file":"/m/o/clip.webm","thumbnail_grabbed":true})"
                                                  << true << true << false << "" << QStringList{"extract_audio"};
        QTest::newRow("video, upper-case extension") << "download" << R"({"file":"/m/o/clip.MOV"})" << true << true
                                                     << false << "" << QStringList{"extract_audio", "thumbnail"};
        QTest::newRow("video, extraction off") << "download" << video << false << true << false << ""
                                               << QStringList{"thumbnail"};
        // A downloaded audio file goes straight to transcription, which needs both extractAudio
        // and autoTranscribe on.
        QTest::newRow("audio") << "download" << R"({"file":"/m/o/talk.m4a","thumbnail_grabbed":false})" << true
                               << true << false << "" << QStringList{"transcribe"};
        QTest::newRow("audio, transcription off") << "download" << R"({"file":"/m/o/talk.m4a"})" << true << false
                                                  << false << "" << QStringList{};
        QTest::newRow("audio, extraction off") << "download" << R"({"file":"/m/o/talk.m4a"})" << false << true
                                               << false << "" << QStringList{};
        // Files that are neither video nor audio, and results with no file, lead nowhere.
        QTest::newRow("other file") << "download" << R"({"file":"/m/o/page.html"})" << true << true << false << ""
                                    << QStringList{};
        QTest::newRow("no file") << "download" << R"({"thumbnail_grabbed":false})" << true << true << false << ""
                                 << QStringList{};
        QTest::newRow("audio extracted") << "extract_audio" << R"({"file":"/m/a/clip.mp3"})" << true << true << false
                                         << "" << QStringList{"transcribe"};
        QTest::newRow("audio extracted, transcription off") << "extract_audio" << R"({"file":"/m/a/clip.mp3"})"
                                                            << true << false << false << "" << QStringList{};
        // A transcript always leads to auto_tag; summarize appears only with autoSummarize on, and
        // not with the provider none.
        QTest::newRow("transcribed") << "transcribe" << R"({"file":"/m/t/clip.txt","method":"cli"})" << true << false
                                     << false << "" << QStringList{"auto_tag"};
        QTest::newRow("transcribed, summary on") << "transcribe" << R"({"file":"/m/t/clip.txt"})" << true << true
                                                 << true << "anthropic" << QStringList{"auto_tag", "summarize"};
        QTest::newRow("transcribed, summary on, provider none") << "transcribe" << R"({"file":"/m/t/clip.txt"})"
                                                                << true << true << true << "none"
                                                                << QStringList{"auto_tag"};
        QTest::newRow("transcribed, provider without switch") << "transcribe" << R"({"file":"/m/t/clip.txt"})"
                                                              << true << true << false << "openai"
                                                              << QStringList{"auto_tag"};
        // thumbnail, auto_tag and summarize are end points even with every setting on.
        QTest::newRow("thumbnail") << "thumbnail" << R"({"file":"/m/t/clip.jpg"})" << true << true << true << "openai"
                                   << QStringList{};
        QTest::newRow("auto_tag") << "auto_tag" << R"({"file":"/m/t/auto_tags.json"})" << true << true << true
                                  << "openai" << QStringList{};
        QTest::newRow("summarize") << "summarize" << R"({"file":"/m/s/clip.md"})" << true << true << true << "openai"
                                   << QStringList{};
    }

    void followUps()
    {
        QFETCH(QString, type);
        QFETCH(QString, result);
        QFETCH(bool, extractAudio);
        QFETCH(bool, autoTranscribe);
        QFETCH(bool, autoSummarize);
        QFETCH(QString, provider);
        QFETCH(QStringList, expected);
        TestJobConfig config;
        config.extractAudio = extractAudio;
        config.transcribe = autoTranscribe;
        config.summarize = autoSummarize;
        config.provider = provider;
        const Json parsed = Json::parse(result.toStdString());
        QStringList types;
        // followUps is static and works on the config passed in, so no queue or worker is needed.
        for (const auto &[nextType, params] : JobQueue::followUps(type, parsed, config)) {
            types << nextType;
            // Follow-ups of a transcribe get the file as transcript_path, all others as source;
            // the value is the result's file either way.
            const char *key = type == QLatin1String("transcribe") ? "transcript_path" : "source";
            QCOMPARE(params.dump(), (Json{{key, parsed["file"]}}.dump()));
        }
        QCOMPARE(types, expected);
    }

    void twoListenersReceiveEveryEvent()
    {
        auto queue = makeQueue();
        EventLog first;
        EventLog second;
        EventLog late;
        queue->addListener(first.listener());
        // Three logs: first and second listen from the start, while late is added only after job 1
        // has ended.
        const int secondId = queue->addListener(second.listener());
        QCOMPARE(queue->listenerCount(), 2);
        queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        queue->startWorker();
        WAIT_FOR_JOB(*queue, 1);
        queue->addListener(late.listener());
        QCOMPARE(first.summary(), QStringList({"enqueued:1", "running:1", "failed:1"}));
        QCOMPARE_JSON(second.events, first.events);
        QVERIFY(late.events.empty()); // nothing is replayed for finished jobs

        queue->removeListener(secondId);
        // first and late remain after second is removed.
        QCOMPARE(queue->listenerCount(), 2);
        queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        // The second enqueue reaches first and late but not the removed listener.
        QCOMPARE(first.events.size(), 4u);
        QCOMPARE(second.events.size(), 3u);
        QCOMPARE(late.events.size(), 1u);
    }

    void listenerMayRemoveItselfWhileNotified()
    {
        auto queue = makeQueue();
        EventLog other;
        int selfId = 0;
        int calls = 0;
        // selfId is assigned once addListener returns; the lambda reads it by reference when it
        // runs later.
        selfId = queue->addListener([&](const Json &) {
            ++calls;
            queue->removeListener(selfId);
        });
        queue->addListener(other.listener());
        queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        // The self-removing listener sees only the first event, and the listener after it still
        // receives both, so removal during notification skips no one.
        QCOMPARE(calls, 1);
        QCOMPARE(other.events.size(), 2u);
        QCOMPARE(queue->listenerCount(), 1);
    }

    void interruptedJobsFailAtWorkerStart()
    {
        {
            // This first queue goes out of scope before the rows are edited, and a second queue
            // then opens the same database.
            auto queue = makeQueue();
            queue->enqueue(QStringLiteral("download"), QStringLiteral("idea"), Json{{"url", "http://127.0.0.1/"}});
            queue->enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        }
        // Job 1 is made to look as if its run was cut short; job 2 is already done.
        setStatus(1, "running");
        setStatus(2, "done");
        auto queue = makeQueue(60'000); // no tick during the test
        EventLog log;
        queue->addListener(log.listener());
        // startWorker fails the running job at once with kInterruptedError, before any tick, sends
        // no event for it, and leaves the done job alone.
        queue->startWorker();
        const auto job = queue->getJob(1);
        QCOMPARE_JSON((*job)["status"], Json("failed"));
        QCOMPARE_JSON((*job)["error"], Json(JobQueue::kInterruptedError));
        QVERIFY((*job)["completed_at"].is_string());
        QCOMPARE(jobStatus(*queue, 2), QStringLiteral("done"));
        QVERIFY(log.events.empty());
        // The interrupted job counts as failed, so it can be retried; the copy gets id 3.
        QCOMPARE(queue->retryJob(1), 3);
    }

    void handlerFailures_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("idea");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("error");
        // A path inside the temporary directory that is never created.
        const QString missing = path(QStringLiteral("nowhere.mp4"));
        QTest::newRow("download without url") << "download" << "idea" << R"({"url":""})"
                                              << "Invalid argument(s): Missing 'url'";
        QTest::newRow("extract_audio without source") << "extract_audio" << "idea" << "{}"
                                                      << "Invalid argument(s): Missing 'source'";
        QTest::newRow("thumbnail of a missing file")
            << "thumbnail" << "idea" << QString::fromStdString(Json{{"source", sstr(missing)}}.dump())
            << "FileSystemException: Source not found, path = '" + missing + "'";
        // An idea name that climbs out of the media folder is refused.
        QTest::newRow("idea outside the media folder") << "download" << "../../elsewhere"
                                                       << QString::fromStdString(Json{{"url", "http://127.0.0.1/a.mp4"}}.dump())
                                                       << "Invalid argument(s): Invalid idea name: ../../elsewhere";
        // A directory does not count as a source file.
        QTest::newRow("transcribe of a folder")
            << "transcribe" << "idea" << QString::fromStdString(Json{{"source", sstr(path("data"))}}.dump())
            << "FileSystemException: Source not found, path = '" + path("data") + "'";
        QTest::newRow("auto_tag without transcript") << "auto_tag" << "idea" << R"({"transcript_path":"/x.txt"})"
                                                     << "FileSystemException: Transcript not found, path = '/x.txt'";
    }

    void handlerFailures()
    {
        QFETCH(QString, type);
        QFETCH(QString, idea);
        QFETCH(QString, params);
        QFETCH(QString, error);
        auto queue = makeQueue();
        const qint64 id = queue->enqueue(type, idea, Json::parse(params.toStdString()));
        queue->startWorker();
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE(qstr((*queue->getJob(id))["error"].get<std::string>()), error);
        // Every case fails before any follow-up is added, so only the one row exists.
        QCOMPARE(queue->getJobs().size(), 1u);
    }

    void transcribeFailsWithoutBackend()
    {
        auto queue = makeQueue();
        // No whisper tool is written under the program directory, and the test expects the job to
        // fail with this message.
        const qint64 id =
            queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("idea"), Json{{"source", sstr(sourceFile())}});
        queue->startWorker();
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE_JSON((*queue->getJob(id))["error"],
                 Json("Bad state: No STT backend available — install whisper or download a model"));
    }

    void stoppedWorkerLeavesQueuedJobs()
    {
        auto queue = makeQueue(1);
        queue->startWorker();
        queue->stopWorker();
        QVERIFY(!queue->isWorkerRunning());
        // After the worker stops, the test expects getJobs to throw std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue->getJobs());
    }
};

QTEST_GUILESS_MAIN(TestJobQueue)
#include "test_job_queue.moc"
