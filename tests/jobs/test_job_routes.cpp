// The job and tool routes and the event stream of a real server on 127.0.0.1.
#include "job_test_support.h"

#include "support/test_server.h"
#include "tools/fake_file_server.h"

#include <QCryptographicHash>
#include <QTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// Short tick and keepalive; the installer only ever talks to `releaseBase` (a closed port unless
// a test serves it).
TestServer::Setup quickSetup(const QString &releaseBase = QStringLiteral("http://127.0.0.1:9"))
{
    // Every bundler host points at `releaseBase`, so the installer's downloads reach only that
    // base. `allowInsecureHttp` is set because the bases used here are plain http on loopback.
    TestServer::Setup setup;
    // The 50 ms keepalive lets `eventStream` see a ": keepalive" line well inside its wait. The 5
    // ms tick starts queued jobs almost at once, which keeps the `QTRY_*` waits short.
    setup.options.keepaliveIntervalMs = 50;
    setup.options.jobTickIntervalMs = 5;
    setup.options.toolBundler.hosts.releaseHost = releaseBase;
    setup.options.toolBundler.hosts.apiBase = releaseBase + QStringLiteral("/api");
    setup.options.toolBundler.hosts.macFfmpegHost = releaseBase;
    setup.options.toolBundler.policy.allowInsecureHttp = true;
    // The platform is pinned to linux x86_64, so the bundler asks for the linux assets.
    // `toolRoutes` serves exactly those, as `yt-dlp_linux`.
    setup.options.toolBundler.platform = PlatformArch{QStringLiteral("linux"), QStringLiteral("x86_64")};
    return setup;
}

} // namespace

// Each slot builds its own `TestServer` from `quickSetup` (or a variant of it), so no server,
// queue or console state carries over between tests.
class TestJobRoutes : public QObject
{
    Q_OBJECT

private slots:
    void startLines()
    {
        TestServer server(quickSetup());
        const QStringList &console = server.console();
        // A tool may or may not be on the host, so each of the three must appear either as found
        // ("[OK]") or as missing ("[--]").
        for (const char *tool : {"ffmpeg", "yt-dlp", "whisper"}) {
            const QString name = QLatin1String(tool);
            QVERIFY(console.contains("  [OK] " + name) || console.contains("  [--] " + name));
        }
        QVERIFY(console.contains(QStringLiteral("  [OK] Platform tools (desktop CLI)")));
        QVERIFY(console.contains(QStringLiteral("  [OK] Tool bundler")));
        // With a database that opens, the server owns a queue; `withoutQueue` covers the opposite
        // case.
        QVERIFY(server.server().jobQueue());
    }

    void listingAndRecord()
    {
        TestServer server(quickSetup());
        JobQueue &queue = *server.server().jobQueue();
        // `i` counts from 0 while job ids start at 1, so job 60 carries `{"n":59}`.
        for (int i = 0; i < 60; ++i)
            queue.enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json{{"n", i}});
        // All 60 jobs must have finished before listing, or the listing could still be changing.
        QTRY_VERIFY_WITH_TIMEOUT(isFinished(queue, 60), 30000);
        const HttpReply list = server.get("/api/jobs");
        QCOMPARE(list.status, 200);
        // The listing is capped at 50 of the 60 jobs and puts the newest first, so entry 0 is job
        // 60. Its params come back as a JSON string, not as an object.
        QCOMPARE(list.json().size(), 50u);
        QCOMPARE_JSON(list.json()[0]["id"], 60);
        QCOMPARE_JSON(list.json()[0]["params"], "{\"n\":59}");
        const HttpReply one = server.get("/api/jobs/7");
        QCOMPARE(one.status, 200);
        // "resize" is not a job type the queue knows, so every job here ends failed with this
        // error.
        QCOMPARE_JSON(one.json()["error"], "Unknown job type: resize");
        // A well-formed id that matches no job gives 404, while a non-numeric id gives 400 with a
        // different body.
        QCOMPARE(server.get("/api/jobs/999").status, 404);
        QCOMPARE(server.get("/api/jobs/999").json().dump(), std::string(R"({"error":"Job not found"})"));
        QCOMPARE(server.get("/api/jobs/abc").status, 400);
        QCOMPARE(server.get("/api/jobs/abc").json().dump(), std::string(R"({"error":"Invalid job ID"})"));
        // `client()` sends no bearer token, so the same listing is refused with 401.
        QCOMPARE(server.client().get("/api/jobs").status, 401);
    }

    void retry_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // In `retry`, job 1 ("resize") fails and job 2 (thumbnail) ends done. Retrying job 1
        // therefore creates job 3. Each error row is compared byte for byte, including its "Bad
        // state" or "Invalid argument(s)" prefix.
        QTest::newRow("failed job") << QByteArray("/api/jobs/1/retry") << 200
                                    << QByteArray(R"({"status":"retried","old_job_id":1,"new_job_id":3})");
        QTest::newRow("done job") << QByteArray("/api/jobs/2/retry") << 400
                                  << QByteArray(R"x({"error":"Bad state: Job 2 is not failed (status=done)"})x");
        QTest::newRow("unknown job") << QByteArray("/api/jobs/99/retry") << 400
                                     << QByteArray(R"({"error":"Invalid argument(s): Job 99 not found"})");
        QTest::newRow("not a number") << QByteArray("/api/jobs/x/retry") << 400
                                      << QByteArray(R"({"error":"Invalid job ID"})");
    }

    void retry()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TestServer server(quickSetup());
        // A fake ffmpeg in the app's tools folder lets the thumbnail job end "done".
        writeFakeTool(server.appDir(), QStringLiteral("ffmpeg"), kFfmpegWritesOutput);
        const QString source = server.appDir() + QStringLiteral("/clip.mp4");
        // An empty file is enough as the thumbnail source, since the fake ffmpeg never reads it.
        QFile(source).open(QIODevice::WriteOnly);
        JobQueue &queue = *server.server().jobQueue();
        queue.enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        queue.enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), Json{{"source", sstr(source)}});
        // Both jobs must have settled before the retry request, so that job 1 is failed and job 2
        // is done when the route checks them.
        QTRY_VERIFY_WITH_TIMEOUT(isFinished(queue, 2), 30000);
        QCOMPARE(jobStatus(queue, 2), QStringLiteral("done"));
        const HttpReply reply = server.postJson(target, Json::object());
        QCOMPARE(reply.status, status);
        // The reply is compared as serialized text, so key order and spacing must match the row
        // exactly.
        QCOMPARE(QByteArray::fromStdString(reply.json().dump()), body);
    }

    // Two streams get every event; a stream that goes away takes its listener with it.
    void eventStream()
    {
        TestServer server(quickSetup());
        JobQueue &queue = *server.server().jobQueue();
        // The request is written by hand over a raw connection, so the stream stays open and its
        // bytes can be read as they arrive.
        const QByteArray request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server.bearer()
            + "\r\n\r\n";
        TestHttpClient first = server.client();
        TestHttpClient second = server.client();
        for (TestHttpClient *client : {&first, &second}) {
            QVERIFY(client->connectToServer());
            client->sendRaw(request);
        }
        // Enqueueing before both listeners are registered could let the "enqueued" event go out
        // before a stream was attached.
        QTRY_COMPARE_WITH_TIMEOUT(queue.listenerCount(), 2, 10000);
        queue.enqueue(QStringLiteral("resize"), QStringLiteral("idea"), Json::object());
        const QByteArray failed = R"(data: {"event":"failed","job_id":1,"error":"Unknown job type: resize"})"
                                  "\n\n";
        QByteArray firstSeen;
        QByteArray secondSeen;
        // `readAvailable` is appended on each retry of the check, so events that arrive in
        // separate chunks still add up to the expected text.
        QTRY_VERIFY_WITH_TIMEOUT((firstSeen += first.readAvailable(10)).contains(failed), 10000);
        QTRY_VERIFY_WITH_TIMEOUT((secondSeen += second.readAvailable(10)).contains(failed), 10000);
        for (const QByteArray &seen : {firstSeen, secondSeen}) {
            // Each stream carries the status line and headers, then the job's three events in the
            // order enqueued, running, failed.
            QVERIFY(seen.startsWith("HTTP/1.1 200"));
            QVERIFY(seen.contains("Content-Type: text/event-stream"));
            QVERIFY(seen.contains(R"(data: {"event":"enqueued","job_id":1,"type":"resize","idea":"idea"})"
                                  "\n\n"));
            QVERIFY(seen.contains("data: {\"event\":\"running\",\"job_id\":1}\n\n"));
        }
        // The 50 ms keepalive from `quickSetup` must show up as an SSE comment line while the
        // stream is idle.
        QTRY_VERIFY_WITH_TIMEOUT((firstSeen += first.readAvailable(10)).contains(": keepalive\n\n"), 10000);
        first.close();
        // Closing a client's socket is enough for the queue to drop that listener; the count falls
        // to 1, then to 0.
        QTRY_COMPARE_WITH_TIMEOUT(queue.listenerCount(), 1, 10000);
        second.close();
        QTRY_COMPARE_WITH_TIMEOUT(queue.listenerCount(), 0, 10000);
    }

    // An uploaded video and a pasted address become jobs of the running queue.
    void uploadAndIngestEnqueue()
    {
        TestServer::Setup setup = quickSetup();
        // With a ten-minute tick the worker never picks the jobs up, so their stored type and
        // params can be read unchanged.
        setup.options.jobTickIntervalMs = 600'000; // the jobs stay queued while they are checked
        TestServer server(setup);
        const QByteArray boundary = "b0undary42";
        const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nIDEA\r\n"
            + "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"clip.MP4\"\r\n"
            + "Content-Type: video/mp4\r\n\r\nvideo bytes\r\n--" + boundary + "--\r\n";
        const HttpReply uploaded = server.client().request(
            "POST", "/api/media/upload",
            {{"Authorization", server.bearer()}, {"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
        QCOMPARE(uploaded.status, 200);
        // A single video upload queues two jobs: ids 1 and 2, checked below as extract_audio and
        // thumbnail.
        QCOMPARE(uploaded.json()["queued_jobs"].dump(), std::string("[1,2]"));
        JobQueue &queue = *server.server().jobQueue();
        // The upload is stored under mediaDir/IDEA/original with its file name kept as sent,
        // including the upper-case extension.
        const QString stored = server.server().mediaDir() + QStringLiteral("/IDEA/original/clip.MP4");
        for (const auto &[id, type] : {std::pair{1, "extract_audio"}, std::pair{2, "thumbnail"}}) {
            const Json job = queue.getJob(id).value();
            QCOMPARE_JSON(job["type"], type);
            QCOMPARE_JSON(job["idea"], "IDEA");
            QCOMPARE_JSON(job["params"], Json({{"source", sstr(stored)}}).dump());
        }

        // The address is padded with spaces, and the route still queues it as job 3 of type
        // "download".
        const HttpReply ingested = server.postJson("/api/media/ingest", Json{{"url", " http://127.0.0.1:9/v.mp4 "}, {"idea", "IDEA"}});
        QCOMPARE(ingested.status, 200);
        QCOMPARE(ingested.json().dump(), std::string(R"({"status":"queued","job_id":3})"));
        QCOMPARE_JSON(queue.getJob(3).value()["type"], "download");
    }

    // A database that cannot be opened leaves the server without a queue.
    void withoutQueue()
    {
        QTemporaryDir data;
        // A directory is created under the database's file name, so the queue cannot open it as a
        // database file.
        QDir(data.path()).mkpath(QStringLiteral("murvelbox_jobs.db"));
        TestServer::Setup setup = quickSetup();
        const QString dataDir = data.path();
        // `editConfig` points the server's `data_dir` at that folder, which makes the queue's
        // initialization fail.
        setup.editConfig = [dataDir](Json &document) { document["data_dir"] = sstr(dataDir); };
        TestServer server(setup);
        QVERIFY(!server.server().jobQueue());
        QVERIFY(std::any_of(server.console().begin(), server.console().end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[--] Job queue init failed: "));
        }));
        // Without a queue, the listing answers an empty array and a single job answers 404, while
        // the events stream and retry answer 503.
        QCOMPARE(server.get("/api/jobs").body, QByteArray("[]"));
        QCOMPARE(server.get("/api/jobs/3").status, 404);
        QCOMPARE(server.get("/api/events").status, 503);
        QCOMPARE(server.postJson("/api/jobs/3/retry", Json::object()).status, 503);
    }

    void toolRoutes()
    {
        FakeFileServer releases;
        const QByteArray program = "#!/bin/sh\necho 2024.01.01\n";
        // The fake release server serves the linux yt-dlp, a shell script that prints a version,
        // together with a checksum line whose SHA-256 matches that script.
        releases.setFile("/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux", program);
        releases.setFile("/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS",
                         QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex() + "  yt-dlp_linux\n");
        TestServer server(quickSetup(releases.base()));

        const HttpReply tools = server.get("/api/tools");
        QCOMPARE(tools.status, 200);
        // The tool listing has six top-level keys; the per-tool flag and the "_source" key are
        // read below for yt-dlp.
        QCOMPARE(tools.json().size(), 6u);

        // A request with no "tool" key is refused with its own message, before any name check.
        QCOMPARE(server.postJson("/api/tools/install", Json::object()).json().dump(),
                 std::string(R"({"error":"Missing tool name"})"));
        // Names are matched exactly: a different case, an empty name or a path-like name each get
        // 400 and the list of supported tools.
        for (const char *unknown : {"FFmpeg", "", "../ffmpeg"}) {
            const HttpReply refused = server.postJson("/api/tools/install", Json{{"tool", unknown}});
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.json()["error"].get<std::string>(),
                     "Unknown tool \"" + std::string(unknown) + "\". Supported: ffmpeg, yt-dlp, whisper");
        }
        // None of the refused requests started a download.
        QCOMPARE(server.get("/api/downloads").json()["downloads"].size(), 0u); // nothing was started
        // The fake server has nothing for whisper, and the failed install answers 500 with a short
        // message.
        const HttpReply failed = server.postJson("/api/tools/install", Json{{"tool", "whisper"}});
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.json().dump(), std::string(R"({"error":"Failed to install whisper"})"));

        // The install is placed in the app folder's "tools" subfolder, and the reply gives that
        // path.
        const HttpReply installed = server.postJson("/api/tools/install", Json{{"tool", "yt-dlp"}});
        QCOMPARE(installed.status, 200);
        const QString path = server.appDir() + QStringLiteral("/tools/yt-dlp");
        QCOMPARE(installed.json().dump(), Json({{"tool", "yt-dlp"}, {"path", sstr(path)}, {"installed", true}}).dump());
        // Found from now on, in the app's own tools folder (labelled by this setup's program folder).
        const Json toolsAfter = server.get("/api/tools").json();
        QCOMPARE_JSON(toolsAfter["yt-dlp"], true);
        QVERIFY(toolsAfter["yt-dlp_source"].get<std::string>().ends_with("bundled"));

        const HttpReply bundled = server.get("/api/tools/bundled");
        QCOMPARE(bundled.status, 200);
        QCOMPARE_JSON(bundled.json()["supported"], true);
        QCOMPARE_JSON(bundled.json()["tools"]["yt-dlp"]["source"], "bundled");
        // The reported version is the text the installed script prints, so the install left a
        // program that runs.
        QCOMPARE_JSON(bundled.json()["tools"]["yt-dlp"]["version"], "2024.01.01");
    }
};

QTEST_GUILESS_MAIN(TestJobRoutes)
#include "test_job_routes.moc"
