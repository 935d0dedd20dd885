// Media jobs with the real ffmpeg and yt-dlp: download from a loopback file server, audio,
// thumbnails, PCM, and the failures of the tools.
#include "job_test_support.h"

#include "jobs/platform_ffmpeg.h"
#include "jobs/platform_ytdlp.h"
#include "tools/fake_file_server.h"
#include "tools/run_task.h"
#include "tools/tool_resolver.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using namespace murvel::test;


// `initTestCase` builds the media fixtures once. `init` gives each test a fresh temporary folder,
// a resolver and both wrappers, and `cleanup` drops the wrappers again. Each test makes its own
// queue with `makeQueue`, which owns the configuration that `m_config` points at.
class TestMediaJobs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_fixtures; // media made once for all tests
    // A four-second clip with a test-pattern video stream and a 440 Hz audio stream.
    QString m_video;
    QString m_shortVideo;  // one second long
    QString m_silentVideo; // no audio stream
    // Replaced by `init` for every test, so fake tools and job output never leak from one test
    // into the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ToolResolver> m_resolver;
    std::unique_ptr<PlatformFfmpeg> m_ffmpeg;
    std::unique_ptr<PlatformYtdlp> m_ytdlp;
    // Not owned. It points at the configuration moved into the latest queue and is valid only
    // while that queue lives.
    TestJobConfig *m_config = nullptr;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString programDir() const { return path(QStringLiteral("program")); }
    // Jobs for the idea "idea" write under the queue's data folder, in MEDIA/idea.
    QString ideaDir() const { return path(QStringLiteral("data/MEDIA/idea")); }

    // With `wrappers` false, no ffmpeg or yt-dlp object is set on the queue, so its jobs take the
    // command-line path that the data rows name.
    std::unique_ptr<JobQueue> makeQueue(bool wrappers)
    {
        auto config = std::make_unique<TestJobConfig>();
        // The raw pointer is taken before `std::move` hands ownership to the queue; afterwards
        // `config` is empty.
        m_config = config.get();
        JobQueueOptions options;
        options.tickIntervalMs = 5;
        auto queue = std::make_unique<JobQueue>(std::move(config), path(QStringLiteral("data")),
                                                path(QStringLiteral("jobs.db")), *m_resolver, options);
        if (wrappers) {
            queue->setFfmpeg(m_ffmpeg.get());
            queue->setYtdlp(m_ytdlp.get());
        }
        return queue;
    }

private slots:
    void initTestCase()
    {
        // The fixtures are made with the real ffmpeg found on PATH, so these tests need it
        // installed.
        QVERIFY(m_fixtures.isValid());
        m_video = m_fixtures.filePath(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        // `-shortest` stops the output when the shorter of the two four-second lavfi inputs ends.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=10", "-f", "lavfi",
                      "-i", "sine=frequency=440:duration=4", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", m_video,
                      "-y"});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        m_shortVideo = m_fixtures.filePath(QStringLiteral("short.mp4"));
        m_silentVideo = m_fixtures.filePath(QStringLiteral("silent.mp4"));
        // The short clip lasts one second and the silent clip two. Neither has an audio input, so
        // neither contains an audio stream.
        for (const auto &[file, seconds] : {std::pair{m_shortVideo, "1"}, std::pair{m_silentVideo, "2"}}) {
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-f", "lavfi", "-i",
                          QStringLiteral("testsrc=duration=%1:size=160x120:rate=10").arg(QLatin1String(seconds)),
                          "-c:v", "mpeg4", file, "-y"});
            QVERIFY(ffmpeg.waitForFinished(60000));
            QCOMPARE(ffmpeg.exitCode(), 0);
        }
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Fake tools are written into `programDir()`. The tests that use them expect them to run
        // instead of the real tools on PATH.
        m_resolver = std::make_unique<ToolResolver>(path(QStringLiteral("app")), programDir());
        m_ffmpeg = std::make_unique<PlatformFfmpeg>(*m_resolver);
        m_ytdlp = std::make_unique<PlatformYtdlp>(*m_resolver);
    }

    // The wrappers hold a reference to `m_resolver`, so they are dropped before the next `init`
    // replaces the resolver.
    void cleanup()
    {
        m_ytdlp.reset();
        m_ffmpeg.reset();
    }

    void downloadChainRunsForReal_data()
    {
        QTest::addColumn<bool>("wrappers");
        // Each chain test runs twice: with the wrapper objects set on the queue, and without them.
        QTest::newRow("through the wrappers") << true;
        QTest::newRow("command-line path") << false;
    }

    // download → extract_audio + thumbnail → transcribe, with a file from the loopback server.
    void downloadChainRunsForReal()
    {
        QFETCH(bool, wrappers);
        QFile video(m_video);
        QVERIFY(video.open(QIODevice::ReadOnly));
        FakeFileServer server;
        // The loopback server hands out the real clip bytes, so the real yt-dlp downloads a
        // playable file.
        server.setFile("/media/sample.mp4", video.readAll(), "video/mp4");
        auto queue = makeQueue(wrappers);
        queue->enqueue(QStringLiteral("download"), QStringLiteral("idea"),
                       Json{{"url", sstr(server.url("/media/sample.mp4"))}, {"quality", "best"}});
        QVERIFY(drainQueue(*queue));

        // The download queues extract_audio and thumbnail, and the audio job then queues
        // transcribe. Transcribe fails because no speech-to-text backend is set up.
        QCOMPARE(jobTrail(*queue), QStringList({"download:done", "extract_audio:done", "thumbnail:done",
                                                      "transcribe:failed"}));
        const QString downloaded = ideaDir() + QStringLiteral("/original/sample.mp4");
        // The served file comes with no thumbnail image, so `thumbnail_grabbed` is false.
        QCOMPARE(jobResult(*queue, 1).dump(),
                 Json({{"file", sstr(downloaded)}, {"thumbnail_grabbed", false}}).dump());
        QVERIFY(QFileInfo(downloaded).size() == video.size());
        QVERIFY(QFileInfo::exists(ideaDir() + QStringLiteral("/original/sample.info.json")));
        const QString audio = ideaDir() + QStringLiteral("/audio/sample.mp3");
        QCOMPARE_JSON(jobResult(*queue, 2)["file"], Json(sstr(audio)));
        QVERIFY(QFileInfo(audio).size() > 1000);
        const QString thumbnail = ideaDir() + QStringLiteral("/thumbnails/sample.jpg");
        QCOMPARE_JSON(jobResult(*queue, 3)["file"], Json(sstr(thumbnail)));
        QVERIFY(QFileInfo(thumbnail).size() > 100);
        // Transcribe is fed the extracted mp3, stored like all params as a JSON string.
        QCOMPARE_JSON((*queue->getJob(4))["params"], Json(Json{{"source", sstr(audio)}}.dump()));
        QCOMPARE(jobError(*queue, 4),
                 QStringLiteral("Bad state: No STT backend available — install whisper or download a model"));
    }

    void downloadPicksNewestFiles_data()
    {
        QTest::addColumn<bool>("wrappers");
        QTest::addColumn<QString>("script"); // what the fake yt-dlp leaves in the output folder
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("grabbed");
        QTest::addColumn<QStringList>("jobs");
        // `webm` leaves a video and a webp image, while `m4a` leaves audio only plus an info file.
        // Each row lists the jobs that follow from what the download left.
        const QString webm = QStringLiteral("printf v > \"$dir/Talk.webm\"\nprintf i > \"$dir/Talk.webp\"\n");
        const QString m4a = QStringLiteral("printf a > \"$dir/Talk.m4a\"\nprintf '{}' > \"$dir/Talk.info.json\"\n");
        // The webp is counted as the grabbed thumbnail, so no thumbnail job follows. extract_audio
        // fails because the one-byte "video" is not real media.
        QTest::newRow("webm with webp, wrapper") << true << webm << "Talk.webm" << true
                                                 << QStringList{"download:done", "extract_audio:failed", "transcribe:failed"};
        QTest::newRow("webm with webp, command line") << false << webm << "Talk.webm" << true
                                                      << QStringList{"download:done", "extract_audio:failed", "transcribe:failed"};
        // An audio-only download skips extract_audio and thumbnail and goes straight to
        // transcribe.
        QTest::newRow("m4a") << true << m4a << "Talk.m4a" << false
                             << QStringList{"download:done", "transcribe:failed"};
        // An upper-case `.MOV` extension still counts as video, so the whole chain runs on a copy
        // of the real clip.
        QTest::newRow("upper-case MOV") << true << QStringLiteral("cp \"%1\" \"$dir/clip.MOV\"\n").arg(m_video)
                                        << "clip.MOV" << false
                                        << QStringList{"download:done", "extract_audio:done", "thumbnail:done",
                                                       "transcribe:failed"};
    }

    void downloadPicksNewestFiles()
    {
        QFETCH(bool, wrappers);
        QFETCH(QString, script);
        QFETCH(QString, file);
        QFETCH(bool, grabbed);
        QFETCH(QStringList, jobs);
        // Arguments: -f Q --write-info-json --write-thumbnail -o TEMPLATE -- URL
        writeFakeTool(programDir(), QStringLiteral("yt-dlp"),
                      "[ \"$7\" = \"--\" ] || exit 9\ndir=$(dirname \"$6\")\n" + script.toUtf8());
        // An older download in the same folder never wins.
        QDir().mkpath(ideaDir() + QStringLiteral("/original"));
        QFile old(ideaDir() + QStringLiteral("/original/old.mp4"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // `old.mp4` is dated a day back, so picking the newest file in the folder must skip it in
        // favour of what this run wrote.
        old.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);

        auto queue = makeQueue(wrappers);
        queue->enqueue(QStringLiteral("download"), QStringLiteral("idea"), Json{{"url", "http://127.0.0.1:9/v"}});
        QVERIFY(drainQueue(*queue));
        QCOMPARE(jobTrail(*queue), jobs);
        const Json result = jobResult(*queue, 1);
        QCOMPARE_JSON(result["file"], Json(sstr(ideaDir() + QStringLiteral("/original/") + file)));
        QCOMPARE_JSON(result["thumbnail_grabbed"], Json(grabbed));
        if (grabbed) {
            // A grabbed image is moved out of "original" into "thumbnails", not copied.
            QVERIFY(QFileInfo::exists(ideaDir() + QStringLiteral("/thumbnails/Talk.webp")));
            QVERIFY(!QFileInfo::exists(ideaDir() + QStringLiteral("/original/Talk.webp")));
        }
        if (file == QLatin1String("clip.MOV"))
            QVERIFY(QFileInfo(ideaDir() + QStringLiteral("/audio/clip.mp3")).size() > 1000);
    }

    void toolFailures_data()
    {
        QTest::addColumn<bool>("wrappers");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("error");
        // The script writes 2000 "e" characters to stderr and exits 1. The expected error keeps
        // 500 of them.
        const QByteArray longStderr = "head -c 2000 /dev/zero | tr '\\0' e >&2\nexit 1\n";
        const QString e500 = QString(500, QLatin1Char('e'));
        // Each line is 17 characters of "ERROR: attempt N " plus 80 "x", so 97. Five lines joined
        // by four newlines make 489, while six would make 587.
        QStringList kept; // the last five of nine 97-character errors fit in 500
        for (int n = 5; n <= 9; ++n)
            kept << QStringLiteral("ERROR: attempt %1 ").arg(n) + QString(80, QLatin1Char('x'));
        const QString lastErrors = kept.join(QLatin1Char('\n'));
        for (bool wrappers : {true, false}) {
            const char *how = wrappers ? "wrapper" : "command line";
            QTest::addRow("yt-dlp fails, %s", how) << wrappers << "yt-dlp" << longStderr << "download"
                                                   << "Bad state: yt-dlp failed (rc=1): " + e500;
            // Its warnings come first and fill any excerpt; the job quotes what failed.
            const QByteArray warnings = "i=0; while [ $i -lt 8 ]; do echo 'WARNING: \"-f best\" selects the best "
                                        "pre-merged format which is often not the best option' >&2; i=$((i+1)); done\n";
            // Eight warnings come before the single ERROR line and one warning after it. The
            // expected message quotes only the ERROR line.
            QTest::addRow("yt-dlp fails after warnings, %s", how)
                << wrappers << "yt-dlp"
                << warnings + "echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2\n"
                   "echo 'WARNING: trailing note' >&2\nexit 1\n"
                << "download"
                << QStringLiteral("Bad state: yt-dlp failed (rc=1): ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found");
            QTest::addRow("yt-dlp prints more errors than fit, %s", how)
                << wrappers << "yt-dlp"
                << QByteArray("for n in 1 2 3 4 5 6 7 8 9; do echo \"ERROR: attempt $n $(head -c 80 /dev/zero | tr '\\0' x)\" >&2; done\nexit 1\n")
                << "download"
                << "Bad state: yt-dlp failed (rc=1): " + lastErrors;
            // yt-dlp exiting 0 while leaving nothing in the output folder is still a failure.
            QTest::addRow("yt-dlp leaves no media, %s", how) << wrappers << "yt-dlp" << QByteArray("exit 0\n")
                                                             << "download"
                                                             << "Bad state: yt-dlp finished but no media file found";
            // The expected message is only the return code, with no stderr excerpt after it.
            QTest::addRow("thumbnail fails, %s", how) << wrappers << "ffmpeg"
                                                      << QByteArray("echo noisy >&2\nexit 3\n") << "thumbnail"
                                                      << "Bad state: ffmpeg thumbnail failed (rc=3)";
            // Success without an output file is no success.
            const QByteArray writesNothing = "echo 'Duration: 00:00:10.00' >&2\nexit 0\n";
            QTest::addRow("thumbnail writes nothing, %s", how) << wrappers << "ffmpeg" << writesNothing << "thumbnail"
                                                               << "Bad state: no output was written (clip.jpg)";
            QTest::addRow("extract_audio writes nothing, %s", how)
                << wrappers << "ffmpeg" << writesNothing << "extract_audio"
                << "Bad state: no output was written (clip.mp3)";
        }
        // The wrapper and the command-line path word the extract_audio failure differently, so
        // each gets its own row.
        QTest::newRow("extract_audio fails, wrapper") << true << "ffmpeg" << longStderr << "extract_audio"
                                                      << "Bad state: ffmpeg extract_audio failed (rc=1): " + e500;
        QTest::newRow("extract_audio fails, command line") << false << "ffmpeg" << longStderr << "extract_audio"
                                                           << "Bad state: ffmpeg failed (rc=1): " + e500;
    }

    // "best" and "worst" go by their quiet names; other selections as given.
    void ytdlpIsGivenItsFormat_data()
    {
        QTest::addColumn<QString>("quality"); // the job's; empty: the configuration's "best"
        QTest::addColumn<QString>("format");
        // An empty quality leaves "quality" out of the params, and the configured "best" is passed
        // as "b".
        QTest::newRow("configured best") << "" << "b";
        QTest::newRow("worst") << "worst" << "w";
        QTest::newRow("a selection of its own") << "bv*[height<=720]+ba/b" << "bv*[height<=720]+ba/b";
    }
    void ytdlpIsGivenItsFormat()
    {
        QFETCH(QString, quality);
        QFETCH(QString, format);
        const QString seen = programDir() + QStringLiteral("/format.txt");
        // The fake yt-dlp writes its `-f` value into format.txt and leaves an m4a, so the download
        // succeeds.
        writeFakeTool(programDir(), QStringLiteral("yt-dlp"),
                      "[ \"$1\" = \"-f\" ] || exit 9\nprintf '%s' \"$2\" > '" + seen.toUtf8()
                          + "'\ndir=$(dirname \"$6\")\nprintf a > \"$dir/Talk.m4a\"\n");
        auto queue = makeQueue(true);
        // Transcription is turned off on this queue's configuration so that no follow-up job is
        // queued.
        m_config->transcribe = false;
        Json params{{"url", "http://127.0.0.1:9/v"}};
        if (!quality.isEmpty())
            params["quality"] = sstr(quality);
        const qint64 id = queue->enqueue(QStringLiteral("download"), QStringLiteral("idea"), params);
        QVERIFY(drainQueue(*queue));
        // An empty error means the download finished without failing.
        QCOMPARE(jobError(*queue, id), QString());
        QFile passed(seen);
        QVERIFY(passed.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(passed.readAll()), format);
    }

    void toolFailures()
    {
        QFETCH(bool, wrappers);
        QFETCH(QString, tool);
        QFETCH(QByteArray, script);
        QFETCH(QString, type);
        QFETCH(QString, error);
        writeFakeTool(programDir(), tool, script);
        auto queue = makeQueue(wrappers);
        m_config->transcribe = false; // no fallback job
        // Download jobs take a "url" and the ffmpeg jobs take a "source" file.
        const Json params = type == QLatin1String("download") ? Json{{"url", "http://127.0.0.1:9/v"}}
                                                              : Json{{"source", sstr(m_video)}};
        const qint64 id = queue->enqueue(type, QStringLiteral("idea"), params);
        QVERIFY(drainQueue(*queue));
        QCOMPARE(jobError(*queue, id), error);
        // The failed job is the only one in the queue; a failure queues no follow-up job.
        QCOMPARE(queue->getJobs().size(), 1u);
    }

    void shortClipThumbnailIsTakenAtItsMiddle_data()
    {
        QTest::addColumn<bool>("wrappers");
        QTest::newRow("through the wrapper") << true;
        QTest::newRow("command-line path") << false;
    }

    // ffmpeg exits 0 and writes nothing when the 3 s seek passes the end of a 1 s clip.
    void shortClipThumbnailIsTakenAtItsMiddle()
    {
        // Passes only if the frame is taken inside the one-second clip rather than at the 3 s
        // seek.
        QFETCH(bool, wrappers);
        auto queue = makeQueue(wrappers);
        const qint64 id =
            queue->enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), Json{{"source", sstr(m_shortVideo)}});
        QVERIFY(drainQueue(*queue));
        // The job must end done, with a real image written, not just an exit code of 0.
        QCOMPARE(jobStatus(*queue, id), QStringLiteral("done"));
        const QString thumbnail = ideaDir() + QStringLiteral("/thumbnails/short.jpg");
        QCOMPARE_JSON(jobResult(*queue, id)["file"], Json(sstr(thumbnail)));
        QVERIFY(QFileInfo(thumbnail).size() > 100);
    }

    // The real ffmpeg prints its banner first and the reason last; the reason stays in the text.
    void realFfmpegFailureKeepsItsReason_data()
    {
        QTest::addColumn<bool>("wrappers");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("through the wrapper") << true << "Bad state: ffmpeg extract_audio failed (rc=";
        QTest::newRow("command-line path") << false << "Bad state: ffmpeg failed (rc=";
    }

    // The silent clip has no audio stream, so the real ffmpeg fails and its last stderr line gives
    // the reason.
    void realFfmpegFailureKeepsItsReason()
    {
        QFETCH(bool, wrappers);
        QFETCH(QString, prefix);
        auto queue = makeQueue(wrappers);
        m_config->transcribe = false;
        const qint64 id =
            queue->enqueue(QStringLiteral("extract_audio"), QStringLiteral("idea"), Json{{"source", sstr(m_silentVideo)}});
        QVERIFY(drainQueue(*queue));
        const QString error = jobError(*queue, id);
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("does not contain any stream")), qPrintable(error));
        // The error may hold the prefix, the return code and its closing characters, and an
        // excerpt of at most 500 characters.
        QVERIFY2(error.size() <= prefix.size() + 5 + 500, qPrintable(error));
    }

    void missingTools_data()
    {
        QTest::addColumn<bool>("wrappers");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("error");
        for (bool wrappers : {true, false}) {
            const char *how = wrappers ? "wrapper" : "command line";
            QTest::addRow("download, %s", how) << wrappers << "download"
                                               << "Bad state: yt-dlp not found (not in PATH or bundled)";
            QTest::addRow("thumbnail, %s", how) << wrappers << "thumbnail"
                                                << "Bad state: ffmpeg not found (not in PATH or bundled)";
            QTest::addRow("extract_audio, %s", how) << wrappers << "extract_audio"
                                                    << "Bad state: ffmpeg not found (not in PATH or bundled)";
        }
    }

    void missingTools()
    {
        QFETCH(bool, wrappers);
        QFETCH(QString, type);
        QFETCH(QString, error);
        const QByteArray path = qgetenv("PATH");
        // PATH is narrowed to the empty per-test folder and no fake tool is written, so neither
        // tool can be found.
        qputenv("PATH", m_dir->path().toUtf8());
        auto queue = makeQueue(wrappers);
        m_config->transcribe = false;
        const Json params = type == QLatin1String("download") ? Json{{"url", "http://127.0.0.1:9/v"}}
                                                              : Json{{"source", sstr(m_video)}};
        const qint64 id = queue->enqueue(type, QStringLiteral("idea"), params);
        QVERIFY(drainQueue(*queue));
        // PATH is restored before the comparison, so a failed `QCOMPARE` cannot leave it changed
        // for later tests.
        qputenv("PATH", path);
        QCOMPARE(jobError(*queue, id), error);
    }

    void pcmConversion_data()
    {
        QTest::addColumn<bool>("floats");
        QTest::newRow("s16le") << false;
        QTest::newRow("f32le") << true;
    }

    void pcmConversion()
    {
        QFETCH(bool, floats);
        // A `runTask` outcome holds the PCM bytes at index 0 or an error text at index 1.
        auto outcome = runTask(floats ? m_ffmpeg->convertToF32PCM(m_video) : m_ffmpeg->convertToS16PCM(m_video));
        if (outcome.index() == 1)
            QFAIL(qPrintable(std::get<1>(outcome)));
        const QByteArray pcm = std::get<0>(outcome);
        // The bounds take 16000 samples a second of 2-byte or 4-byte samples. The four-second clip
        // gives 128000 bytes of s16le or 256000 of f32le, inside the 3 to 5 second window.
        const int bytesPerSecond = 16000 * (floats ? 4 : 2);
        QVERIFY2(pcm.size() > 3 * bytesPerSecond && pcm.size() < 5 * bytesPerSecond, qPrintable(QString::number(pcm.size())));
        // The byte count holds only whole samples.
        QCOMPARE(pcm.size() % (floats ? 4 : 2), 0);

        const QString notMedia = path(QStringLiteral("notes.txt"));
        QFile file(notMedia);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
        file.close();
        auto failed = runTask(m_ffmpeg->convertToS16PCM(notMedia));
        QVERIFY(failed.index() == 1);
        QVERIFY2(std::get<1>(failed).startsWith(QStringLiteral("Bad state: ffmpeg PCM conversion failed: ")),
                 qPrintable(std::get<1>(failed)));
        // The prefix is 41 characters, so at most 300 characters of ffmpeg's output follow it.
        QVERIFY(std::get<1>(failed).size() <= 41 + 300);
    }

    // A queue destroyed while its child runs kills the child and lets the job's code unwind.
    void destroyingTheQueueMidJobKillsTheChild()
    {
        const QString pidFile = path(QStringLiteral("pid"));
        // The fake ffmpeg writes its pid and then `exec`s `sleep`, so that pid is the sleeping
        // process the queue has to kill.
        writeFakeTool(programDir(), QStringLiteral("ffmpeg"), "echo $$ > \"" + pidFile.toUtf8() + "\"\nexec sleep 30\n");
        auto queue = makeQueue(false);
        const qint64 id =
            queue->enqueue(QStringLiteral("thumbnail"), QStringLiteral("idea"), Json{{"source", sstr(m_video)}});
        // The worker is started directly instead of draining, so the test can act while the job is
        // still running.
        queue->startWorker();
        QTRY_COMPARE_WITH_TIMEOUT(jobStatus(*queue, id), QStringLiteral("running"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        // The process is watched through its /proc entry, which ties this test to Linux.
        const QString proc = QStringLiteral("/proc/") + QString::fromUtf8(pid.readAll().trimmed());
        QVERIFY(QFileInfo::exists(proc));
        // Destroying the queue while the job is running must end the child; its /proc entry going
        // away within 10 s shows it was killed and reaped.
        queue.reset();
        // Killed and reaped long before its 30 seconds are over.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), 10000);
    }
};

QTEST_GUILESS_MAIN(TestMediaJobs)
#include "test_media_jobs.moc"
