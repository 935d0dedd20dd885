// Transcription jobs: the draft lookup and the append-once rule, the three ways to a transcript
// (wrapper, service, command-line fallback), and a whole media chain ending in draft sections.
#include "stt_job_support.h"
#include "stt_test_support.h"

#include "fake_ai_server.h"
#include "jobs/platform_ffmpeg.h"
#include "jobs/platform_whisper.h"
#include "stt/transcript_segments.h"
#include "tools/fake_file_server.h"

using namespace murvel;
using namespace murvel::test;

// Each test gets a fresh SttFixture from init() and builds its own JobQueue through makeQueue(),
// while the recording in m_tone is made once in initTestCase and shared by every test.
class TestTranscribeJobs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // Path of the tone recording that makeTone writes once into m_media; it lives for the whole
    // run and is the 'source' of most transcribe jobs.
    QString m_tone;
    std::unique_ptr<SttFixture> m_f;
    // Points at the config owned by the most recent queue, so a test can change settings after
    // makeQueue() returns; it is valid only while that queue lives.
    SttJobConfig *m_config = nullptr;

    QString dataDir() const { return m_f->path(QStringLiteral("data")); }
    QString drafts() const { return m_f->path(QStringLiteral("data/DRAFTS")); }
    QString draft(const QString &name) const { return QDir(drafts()).filePath(name); }
    // Per-idea output folder; the tests read job results from its transcripts/ and summaries/
    // subfolders.
    QString ideaDir(const QString &idea) const { return m_f->path(QStringLiteral("data/MEDIA/") + idea); }

    std::unique_ptr<JobQueue> makeQueue()
    {
        // The resolver is made once per fixture and reused by later queues; the queue takes it by
        // reference, so it must outlive the queue, which holds because each queue is local to a
        // test and m_f is reset only in cleanup().
        if (!m_f->resolver)
            m_f->resolver = std::make_unique<ToolResolver>(m_f->appDir(), m_f->programDir());
        auto config = std::make_unique<SttJobConfig>();
        // The raw pointer is taken before ownership moves into the queue on the next lines.
        m_config = config.get();
        JobQueueOptions options;
        // A 5 ms tick keeps WAIT_FOR_JOB and drainQueue short.
        options.tickIntervalMs = 5;
        auto queue = std::make_unique<JobQueue>(std::move(config), dataDir(), m_f->path(QStringLiteral("jobs.db")),
                                                *m_f->resolver, options);
        queue->startWorker(); // the first tick comes once the test waits
        return queue;
    }

    // The stand-in whisper command line saying `text`, or a program failing with `exitCode`; the
    // configured model ("base") downloaded.
    bool addCliWriting(const QByteArray &text, int exitCode = 0)
    {
        // The model is added even for a failing program, so the job reaches the command line
        // instead of stopping at the missing-model error that failuresWithoutTranscript checks.
        if (!m_f->addWhisperModel(QStringLiteral("base")))
            return false;
        // The failing program writes to stderr and exits with the given code; with exitCode 3 the
        // job error becomes "whisper failed (rc=3): stderr words".
        if (exitCode != 0)
            return m_f->addWhisperCli("echo 'stderr words' >&2\nexit " + QByteArray::number(exitCode) + "\n");
        return m_f->addWhisperCliStandin() && writeFile(m_f->cliFile(QStringLiteral("said.txt")), text);
    }

private slots:
    void initTestCase()
    {
        m_tone = m_media.filePath(QStringLiteral("talk.wav"));
        // The recording is needed by almost every test, so a failure here stops the whole case.
        QVERIFY(makeTone(m_tone, 2));
    }
    void init() { m_f = std::make_unique<SttFixture>(); }
    void cleanup() { m_f.reset(); }

    void findsTheDraft_data()
    {
        QTest::addColumn<QString>("idea");
        QTest::addColumn<QStringList>("files"); // "NAME.md=content"
        QTest::addColumn<QString>("found");
        // Both files exist and differ only in case; only the name that matches the idea exactly is
        // expected.
        QTest::newRow("file named like the idea") << "garden" << QStringList{"garden.md=x", "GARDEN.md=x"} << "garden.md";
        // The idea "My Idea: second try" turns into MY_IDEA_SECOND_TRY.md, which is upper-cased
        // with the colon dropped and spaces made underscores. OTHER.md carries the exact title as
        // its heading, yet the derived file name is expected, so a name match ranks above a
        // heading match.
        QTest::newRow("file name made from the title")
            << "My Idea: second try" << QStringList{"OTHER.md=# My Idea: second try", "MY_IDEA_SECOND_TRY.md=x"}
            << "MY_IDEA_SECOND_TRY.md";
        // "# Garden ideas" contains "garden" when case is ignored, so NOTES.md is found through
        // its heading.
        QTest::newRow("heading containing the idea, any case") << "garden" << QStringList{"NOTES.md=# Garden ideas\nbody"}
                                                               << "NOTES.md";
        // Only the first five lines are looked at, so a title on the sixth line is not seen.
        QTest::newRow("heading on line 6 is not looked at")
            << "garden" << QStringList{"NOTES.md=1\n2\n3\n4\n5\n# Garden ideas"} << "";
        QTest::newRow("level-two heading is no title") << "garden" << QStringList{"NOTES.md=## Garden"} << "";
        QTest::newRow("only .md files") << "garden" << QStringList{"NOTES.txt=# Garden"} << "";
        // findsTheDraft puts data/secret.md one level above DRAFTS, so this row shows that
        // "../secret" does not resolve to it.
        QTest::newRow("a name leading outside DRAFTS") << "../secret" << QStringList{"x.md=# other"} << "";
        QTest::newRow("no DRAFTS folder") << "garden" << QStringList{} << "";
    }
    void findsTheDraft()
    {
        QFETCH(QString, idea);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        // This file is written for every row, but only the "../secret" row could reach it; finding
        // it would break that row's empty expectation.
        QVERIFY(writeFile(m_f->path(QStringLiteral("data/secret.md")), "# secret"));
        for (const QString &file : files) {
            // Each entry is split at its first '=': the file name comes before it and the content
            // after it.
            const qsizetype eq = file.indexOf(QLatin1Char('='));
            QVERIFY(writeFile(draft(file.left(eq)), file.mid(eq + 1).toUtf8()));
        }
        auto queue = makeQueue();
        // An empty result is compared as an empty file name, which is what the "not found" rows
        // expect.
        const auto draftFile = queue->_findDraftFile(idea);
        QCOMPARE(draftFile ? QFileInfo(*draftFile).fileName() : QString(), found);
    }

    void appendsEachHeadingOnce()
    {
        // The draft already has "### Transcript notes"; the next append of "Transcript" must leave
        // the file byte for byte the same, so that heading counts as the section being present.
        QVERIFY(writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n\n### Transcript notes\nold"));
        QVERIFY(writeFile(draft(QStringLiteral("OTHER.md")), "# Other"));
        auto queue = makeQueue();
        queue->_appendToDraft(QStringLiteral("IDEA"), QStringLiteral("Transcript"), QStringLiteral("new"));
        QCOMPARE(readFile(draft(QStringLiteral("IDEA.md"))), QByteArray("# Idea\n\n### Transcript notes\nold"));
        // The first Tags append adds a blank line, "## Tags", a blank line, the body and a
        // newline; the second append is dropped because the heading now exists.
        queue->_appendToDraft(QStringLiteral("OTHER"), QStringLiteral("Tags"), QStringLiteral("#a"));
        queue->_appendToDraft(QStringLiteral("OTHER"), QStringLiteral("Tags"), QStringLiteral("#b"));
        QCOMPARE(readFile(draft(QStringLiteral("OTHER.md"))), QByteArray("# Other\n\n## Tags\n\n#a\n"));
        queue->_appendToDraft(QStringLiteral("nobody"), QStringLiteral("Tags"), QStringLiteral("#a")); // no draft: nothing
    }

    void transcriptBodyIsCut()
    {
        // Exactly 3000 characters are kept whole. At 3001 the text is cut back to the first 3000
        // and the truncation note is added.
        const QString exact(3000, QLatin1Char('a'));
        QCOMPARE(JobQueue::draftTranscriptBody(exact), exact);
        const QString longer = exact + QLatin1Char('b');
        QCOMPARE(JobQueue::draftTranscriptBody(longer), exact + QStringLiteral("\n\n*[...truncated — full transcript in MEDIA/]*"));
    }

    void commandLineFallback_data()
    {
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("section"); // what the draft gains
        // The text is 3001 characters long, one past the cut.
        const QByteArray longText = QByteArray(3000, 'w') + "x";
        // Whitespace around the text is trimmed, so "  hello there \n" becomes "hello there" in
        // the draft.
        QTest::newRow("short transcript") << QByteArray("  hello there \n") << 0 << "" << QByteArray("\n\n## Transcript\n\nhello there\n");
        QTest::newRow("3001 characters") << longText << 0 << ""
                                         << QByteArray(3000, 'w') + "\n\n*[...truncated — full transcript in MEDIA/]*\n" ;
        // A transcript that is only whitespace adds nothing to the draft and is not an error.
        QTest::newRow("empty transcript") << QByteArray("  \n") << 0 << "" << QByteArray();
        // A failing run reports the exit code and stderr, and the draft gains nothing.
        QTest::newRow("whisper fails") << QByteArray("x") << 3 << "Bad state: whisper failed (rc=3): stderr words\n" << QByteArray();
    }
    void commandLineFallback()
    {
        QFETCH(QByteArray, said);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QByteArray, section);
        // The long row lists only the cut body, so the common section heading is added in front of
        // it here.
        if (section.startsWith(QByteArray(3000, 'w')))
            section = "\n\n## Transcript\n\n" + section;
        QVERIFY(writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n"));
        QVERIFY(addCliWriting(said, exitCode));
        auto queue = makeQueue();
        const qint64 id = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(m_tone)}});
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE(jobError(*queue, id), error);
        // The auto_tag job that follows may have added its own section after ours.
        QByteArray text = readFile(draft(QStringLiteral("IDEA.md")));
        // Everything from the first Tags section onward is cut off, so only what the transcribe
        // job wrote is compared.
        if (const qsizetype tags = text.indexOf("\n\n## Tags"); tags >= 0)
            text.truncate(tags);
        QCOMPARE(text, "# Idea\n" + section);
        // Failed runs have no result and no transcript file to check.
        if (!error.isEmpty())
            return;
        // The transcript file is named after the recording, so talk.wav gives talk.txt under the
        // idea's transcripts folder.
        const QString transcript = ideaDir(QStringLiteral("IDEA")) + QStringLiteral("/transcripts/talk.txt");
        QCOMPARE_JSON(jobResult(*queue, id), (Json{{"file", sstr(transcript)}, {"method", "cli"}}));
        // Both sides are trimmed; for the whitespace-only row both become empty.
        QCOMPARE(readFile(transcript).trimmed(), said.trimmed());
    }

    // Another recording's transcript lies beside this one, newer; a run that writes nothing for
    // this recording fails the job and leaves the draft alone.
    void commandLineTakesOnlyItsOwnTranscript_data()
    {
        QTest::addColumn<QString>("steer"); // a file beside the stand-in: "name=content"
        QTest::addColumn<QString>("error");
        QTest::newRow("right flags") << "" << "";
        QTest::newRow("a flag it does not know") << "rejects=-of"
                                                 << "Bad state: whisper CLI wrote no transcript for talk.wav: "
                                                    "error: unknown argument: -of\n";
        // %1 is filled with the recording path before the comparison.
        QTest::newRow("unreadable recording") << "unreadable="
                                              << "Bad state: whisper CLI wrote no transcript for talk.wav: "
                                                 "error: failed to read audio file '%1'";
    }
    void commandLineTakesOnlyItsOwnTranscript()
    {
        QFETCH(QString, steer);
        QFETCH(QString, error);
        QVERIFY(writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n"));
        QVERIFY(addCliWriting("hello there"));
        if (!steer.isEmpty())
            QVERIFY(writeFile(m_f->cliFile(steer.section(QLatin1Char('='), 0, 0)), steer.section(QLatin1Char('='), 1).toUtf8()));
        const QString transcripts = ideaDir(QStringLiteral("IDEA")) + QStringLiteral("/transcripts");
        // This older transcript belongs to another recording; it must stay unchanged and must
        // never be taken as this job's output or reach the draft.
        QVERIFY(writeFile(transcripts + QStringLiteral("/older.txt"), "another recording's words"));
        auto queue = makeQueue();
        const qint64 id = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(m_tone)}});
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE(readFile(transcripts + QStringLiteral("/older.txt")), QByteArray("another recording's words"));
        if (!error.isEmpty()) {
            QVERIFY2(jobError(*queue, id).startsWith(error.arg(m_tone)), qPrintable(jobError(*queue, id)));
            QCOMPARE(readFile(draft(QStringLiteral("IDEA.md"))), QByteArray("# Idea\n"));
            // A failed run leaves no new file beside older.txt.
            QCOMPARE(QDir(transcripts).entryList(QDir::Files), QStringList{"older.txt"});
            return;
        }
        QCOMPARE(jobError(*queue, id), QString());
        // The queue is drained so the follow-up jobs finish before the draft is read.
        QVERIFY(drainQueue(*queue));
        const QByteArray text = readFile(draft(QStringLiteral("IDEA.md")));
        // Only the start is checked, because the auto_tag section may follow the transcript.
        QVERIFY2(text.startsWith("# Idea\n\n\n## Transcript\n\nhello there\n"), text.constData());
        QCOMPARE(text.count("another"), 0);
        QCOMPARE(readFile(transcripts + QStringLiteral("/talk.txt")), QByteArray("hello there\n"));
        // The segment sidecar from the JSON output holds one segment ending at 1.5 with the spoken
        // text.
        const auto segments = readSegmentSidecar(transcripts + QStringLiteral("/talk.segments.json"));
        QVERIFY(segments && segments->size() == 1);
        QCOMPARE(segments->first().end, 1.5);
        QCOMPARE(segments->first().text, QStringLiteral("hello there"));
        QCOMPARE(m_f->cliCalls().size(), 1);
        // Only the leading arguments are fixed: model path, input, both output formats and -of.
        // The output prefix that follows -of is not compared.
        QVERIFY(m_f->cliCalls().first().startsWith(QStringLiteral("-m %1/whisper/ggml-base.bin -f %2 -otxt -oj -of ")
                                                       .arg(m_f->modelsDir(), m_tone)));
    }

    void failuresWithoutTranscript_data()
    {
        QTest::addColumn<QByteArray>("cli"); // empty: none installed
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        // With neither a library nor a command line, the job names both ways out.
        QTest::newRow("no backend, no whisper") << QByteArray() << "tone"
                                                << "Bad state: No STT backend available — install whisper or download a model";
        // A command line that just exits 0 is installed but the "base" model is not, so the job
        // stops at the model check; %1 becomes the models directory at the comparison.
        QTest::newRow("configured model not downloaded")
            << QByteArray("exit 0\n") << "tone" << "Bad state: Whisper model not found: %1/whisper/ggml-base.bin\n"
                                                    "Download it via the Model Manager.";
        QTest::newRow("missing source") << QByteArray() << "" << "Invalid argument(s): Missing 'source'";
    }
    void failuresWithoutTranscript()
    {
        QFETCH(QByteArray, cli);
        QFETCH(QString, source);
        QFETCH(QString, error);
        if (!cli.isEmpty())
            QVERIFY(m_f->addWhisperCli(cli));
        auto queue = makeQueue();
        // For the missing-source row the params are an empty object, not an object without
        // 'source'.
        const Json params = source.isEmpty() ? Json::object() : Json{{"source", sstr(m_tone)}};
        const qint64 id = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), params);
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE(jobError(*queue, id), error.contains(QLatin1String("%1")) ? error.arg(m_f->modelsDir()) : error);
    }

    // Without a backend the job says what to do next, from what the service finds.
    void jobErrorNamesTheNextStep_data()
    {
        QTest::addColumn<bool>("library");
        QTest::addColumn<QString>("step");
        QTest::newRow("no library") << false
                                    << "put libwhisper.so or libvosk.so into APP (scripts/install-speech-libs.sh does) "
                                       "or install the whisper command line";
        QTest::newRow("library without model") << true << "download a model in Status (dashboard) or the Model Manager";
    }
    void jobErrorNamesTheNextStep()
    {
        QFETCH(bool, library);
        QFETCH(QString, step);
        if (library)
            QVERIFY(m_f->installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        // The service is started before the queue and handed to it, so the error text comes from
        // what the service finds.
        SttService &service = m_f->start();
        auto queue = makeQueue();
        queue->setSttService(&service);
        const qint64 id = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(m_tone)}});
        WAIT_FOR_JOB(*queue, id);
        QCOMPARE(jobError(*queue, id),
                 QStringLiteral("Bad state: No STT backend available — ") + step.replace(QStringLiteral("APP"), m_f->appDir()));
    }

    void throughTheServiceOrTheWrapper_data()
    {
        QTest::addColumn<bool>("wrapper");
        QTest::newRow("PlatformWhisper") << true;
        QTest::newRow("SttService") << false;
    }
    void throughTheServiceOrTheWrapper()
    {
        QFETCH(bool, wrapper);
        QVERIFY(writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n"));
        QVERIFY(m_f->installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        QVERIFY(m_f->addWhisperModel(QStringLiteral("base")));
        SttService &service = m_f->start();
        PlatformWhisper platform(&service);
        auto queue = makeQueue();
        if (wrapper)
            queue->setWhisper(&platform);
        else
            queue->setSttService(&service);
        // Both jobs are queued before draining, and both belong to the same idea.
        const qint64 first = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(m_tone)}});
        // A second file of the same idea: its own transcript, the draft unchanged.
        const QString other = m_f->path(QStringLiteral("second.wav"));
        QVERIFY(QFile::copy(m_tone, other));
        const qint64 second = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(other)}});
        QVERIFY(drainQueue(*queue));

        const Json result = jobResult(*queue, first);
        // The first job's transcript is named after talk.wav.
        QCOMPARE(qstr(result["file"].get<std::string>()), ideaDir(QStringLiteral("IDEA")) + QStringLiteral("/transcripts/talk.txt"));
        QCOMPARE_JSON(result["method"], "whisperNative");
        QVERIFY(result["processing_time_ms"].is_number_integer());
        QCOMPARE_JSON(jobResult(*queue, second)["method"], "whisperNative");
        QVERIFY(QFileInfo::exists(ideaDir(QStringLiteral("IDEA")) + QStringLiteral("/transcripts/second.txt")));
        const QByteArray text = readFile(draft(QStringLiteral("IDEA.md")));
        QVERIFY2(text.startsWith("# Idea\n\n\n## Transcript\n\nHello world.\n\n\n## Tags\n\n"), text.constData());
        QCOMPARE(text.count("## Transcript"), 1);
        // Each transcribe job is followed by its own auto_tag job, so two of each finish.
        QCOMPARE(jobTrail(*queue), (QStringList{"transcribe:done", "transcribe:done", "auto_tag:done", "auto_tag:done"}));
    }

    void libraryFailureFailsTheJob()
    {
        StandinLog calls(m_f->path(QStringLiteral("calls.log")));
        calls.failAt("abort");
        QVERIFY(m_f->installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        QVERIFY(m_f->addWhisperModel(QStringLiteral("base")));
        SttService &service = m_f->start();
        auto queue = makeQueue();
        queue->setSttService(&service);
        const qint64 id = queue->enqueue(QStringLiteral("transcribe"), QStringLiteral("IDEA"), Json{{"source", sstr(m_tone)}});
        WAIT_FOR_JOB(*queue, id);
        // Only the start is compared, because further detail may follow.
        QVERIFY2(jobError(*queue, id).startsWith(QStringLiteral("Bad state: Speech worker process ended without a result")),
                 qPrintable(jobError(*queue, id)));
    }

    // download → extract_audio + thumbnail → transcribe → auto_tag + summarize, for real.
    void wholeChainEndsInDraftSections()
    {
        const QString video = m_f->path(QStringLiteral("clip.mp4"));
        QProcess ffmpeg;
        // ffmpeg makes a four-second mpeg4/aac clip from lavfi test sources, so the chain has a
        // real video to extract audio and a thumbnail from.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=10", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=4", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", video, "-y"});
        // Encoding is given 60 seconds; a missing ffmpeg or a nonzero exit stops the test here.
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        FakeFileServer files;
        // The clip is served over HTTP so the download job fetches it like any remote file.
        files.setFile("/media/clip.mp4", readFile(video), "video/mp4");
        FakeAiServer ai;
        // Every AI request gets this one text block, which becomes the body of the AI Summary
        // section.
        ai.setReply(200, R"({"content":[{"type":"text","text":"- point one"}]})");

        QVERIFY(writeFile(draft(QStringLiteral("HOLIDAY.md")), "# Holiday\n"));
        QVERIFY(m_f->installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        QVERIFY(m_f->addWhisperModel(QStringLiteral("base")));
        SttService &service = m_f->start();
        PlatformFfmpeg platformFfmpeg(*m_f->resolver);
        PlatformWhisper platformWhisper(&service);
        auto queue = makeQueue();
        // The settings are changed through m_config after makeQueue(), so they reach the jobs this
        // queue runs; aiBase sends the request to the fake server.
        m_config->summarize = true;
        m_config->provider = QStringLiteral("anthropic");
        m_config->ai = Json{{"provider", "anthropic"}, {"api_key", "k-123"}};
        m_config->aiBase = ai.base();
        queue->setFfmpeg(&platformFfmpeg);
        queue->setWhisper(&platformWhisper);
        queue->setSttService(&service);
        // Only the download is queued; every other job in the trail is chained from it.
        queue->enqueue(QStringLiteral("download"), QStringLiteral("HOLIDAY"), Json{{"url", sstr(files.url("/media/clip.mp4"))}});
        QVERIFY(drainQueue(*queue));

        QCOMPARE(jobTrail(*queue), (QStringList{"download:done", "extract_audio:done", "thumbnail:done", "transcribe:done",
                                                "auto_tag:done", "summarize:done"}));
        // The sections appear in chain order: Transcript, then Tags with Related Ideas (both empty
        // for "Hello world."), then AI Summary.
        QCOMPARE(readFile(draft(QStringLiteral("HOLIDAY.md"))),
                 QByteArray("# Holiday\n\n\n## Transcript\n\nHello world.\n\n\n## Tags\n\n*No tags detected*\n\n### Related Ideas\n"
                            "*No related ideas detected*\n\n\n## AI Summary\n\n- point one\n"));
        // The summary file is named after the clip and holds the reply text without a trailing
        // newline.
        QCOMPARE(readFile(ideaDir(QStringLiteral("HOLIDAY")) + QStringLiteral("/summaries/clip_summary.txt")), QByteArray("- point one"));
        // Exactly one AI request is sent for the whole chain.
        QCOMPARE(ai.seen().size(), 1);
    }
};

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestTranscribeJobs)
#include "test_transcribe_jobs.moc"
