// The speech service against stand-in libraries and a stand-in whisper program: backend choice,
// status texts, the two library procedures through the worker process, the command line.
#include "stt_test_support.h"

#include "common/console.h"
#include "stt/stt_inference.h"
#include "stt/transcript_segments.h"
#include "tools/json_compare.h"
#include "tools/run_task.h"

#include <QDateTime>
#include <QThread>

#include <variant>

using namespace murvel;
using namespace murvel::test;

namespace {

// Returns the error text when the outcome holds its QString alternative (index 1), and a fixed
// marker otherwise. Tests compare against "(no failure)" so that a failed run prints its real
// error in the QCOMPARE diff. Calling std::get<0> on an error outcome would throw instead.
QString failureOf(const std::variant<TranscriptionResult, QString> &outcome)
{
    return outcome.index() == 1 ? std::get<1>(outcome) : QStringLiteral("(no failure)");
}

// The whisper or the Vosk stand-in with one model ("base", or the small English Vosk model).
bool installStandinLibrary(SttFixture &f, bool whisper)
{
    // Both calls are joined with &&, so the model is added only after the library was installed. A
    // false result from either step reaches the caller's QVERIFY.
    if (whisper)
        return f.installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so"))
            && f.addWhisperModel(QStringLiteral("base"));
    return f.installLibrary(QStringLiteral(STANDIN_VOSK), QStringLiteral("libvosk.so"))
        && f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15"));
}

} // namespace

// Qt Test case for SttService. The two tone files are built once in initTestCase and shared by
// every test function. Console output is captured into m_console through a sink that captures
// this; init clears m_console before each run, and cleanupTestCase puts the earlier sink back.
class TestSttService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // Path of a 10-second tone inside m_media, used by most transcription tests.
    QString m_tenSeconds;
    // Written as a 0.625 s tone. At the 16000 Hz rate the Vosk recognizer is created with, 0.625 ×
    // 16000 gives the 10000 samples.
    QString m_vosk20000; // 10000 samples: 20000 bytes of s16 PCM
    // Every console line emitted during the current run, appended by the sink. QStringList::filter
    // matches substrings, so tests assert on fragments of lines.
    QStringList m_console;
    // The sink returned by setConsoleSink in initTestCase, so cleanupTestCase can restore it.
    ConsoleSink m_previousSink;

private slots:
    // Runs once before all test functions, so both tone files exist for every row of every test.
    void initTestCase()
    {
        m_tenSeconds = m_media.filePath(QStringLiteral("ten.wav"));
        m_vosk20000 = m_media.filePath(QStringLiteral("short.wav"));
        QVERIFY(makeTone(m_tenSeconds, 10));
        QVERIFY(makeTone(m_vosk20000, 0.625));
        // The lambda captures this, so cleanupTestCase must replace it before the test object is
        // destroyed.
        m_previousSink = setConsoleSink([this](const QString &line) { m_console << line; });
    }
    // Restores the earlier sink so later output no longer writes into this object's m_console.
    void cleanupTestCase() { setConsoleSink(m_previousSink); }
    // Runs before each test function and each data row, so a filter count of 1 refers to the
    // current run only.
    void init() { m_console.clear(); }

    // Each row says which of five pieces the fixture installs, the backend expected to be active,
    // and three reason texts. The reasons are ordered whisper_native, vosk, whisper_cli, as the
    // backends appear in the status.
    void backendChoice_data()
    {
        QTest::addColumn<bool>("whisperLib");
        QTest::addColumn<bool>("whisperModel");
        QTest::addColumn<bool>("voskLib");
        QTest::addColumn<bool>("voskModel");
        QTest::addColumn<bool>("cli");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("reasons");

        // Each reason names the next step; APP stands for the fixture's app folder.
        const QString intoApp = QStringLiteral(" — put it into APP (scripts/install-speech-libs.sh does)");
        const QString noWhisper = QStringLiteral("whisper.cpp shared library not found (need libwhisper.dylib / libwhisper.so / whisper.dll)") + intoApp;
        const QString noWhisperModel = QStringLiteral("Library loaded but no GGML models downloaded — download a model in Status (dashboard) or the Model Manager");
        const QString noVosk = QStringLiteral("Vosk shared library not found (need libvosk.dylib / libvosk.so / vosk.dll)") + intoApp;
        const QString noVoskModel = QStringLiteral("Library loaded but no Vosk models downloaded — download a model in Status (dashboard) or the Model Manager");
        const QString noCli = QStringLiteral("whisper CLI not found in PATH or bundled tools");
        // Only this reason carries %1; backendChoice fills it with the program dir's tools/whisper
        // path when the CLI is installed.
        const QString cliFound = QStringLiteral("Found at %1 (pre-bundled)");
        QTest::newRow("nothing") << false << false << false << false << false << "none"
                                 << QStringList{noWhisper, noVosk, noCli};
        // The whisper library and model are present and the CLI too; whisper_native is chosen over
        // whisper_cli.
        QTest::newRow("library wins over the command line")
            << true << true << false << false << true << "whisper_native"
            << QStringList{QStringLiteral("whisper.cpp FFI ready (1 model(s))"), noVosk, cliFound};
        // A whisper library without a model is skipped, and a ready Vosk comes before the CLI.
        // This row and the next show the order whisper_native, vosk, whisper_cli.
        QTest::newRow("library without model falls to vosk")
            << true << false << true << true << true << "vosk"
            << QStringList{noWhisperModel, QStringLiteral("Vosk FFI ready (1 model(s))"), cliFound};
        QTest::newRow("libraries without models fall to the command line")
            << true << false << true << false << true << "whisper_cli" << QStringList{noWhisperModel, noVoskModel, cliFound};
        // Model files without libraries make no backend ready: the reasons are the same as in the
        // "nothing" row.
        QTest::newRow("model without library") << false << true << false << true << false << "none"
                                               << QStringList{noWhisper, noVosk, noCli};
    }

    // Installs the chosen pieces, starts the service, then checks getStatus against the row and
    // checks that selectBestBackend agrees with active_backend.
    void backendChoice()
    {
        QFETCH(bool, whisperLib);
        QFETCH(bool, whisperModel);
        QFETCH(bool, voskLib);
        QFETCH(bool, voskModel);
        QFETCH(bool, cli);
        QFETCH(QString, active);
        QFETCH(QStringList, reasons);

        SttFixture f;
        if (whisperLib)
            QVERIFY(f.installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        if (voskLib)
            QVERIFY(f.installLibrary(QStringLiteral(STANDIN_VOSK), QStringLiteral("libvosk.so")));
        if (whisperModel)
            QVERIFY(f.addWhisperModel(QStringLiteral("base")));
        if (voskModel)
            QVERIFY(f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15")));
        if (cli)
            QVERIFY(f.addWhisperCliStandin());
        // Everything is installed before start; the returned reference belongs to the fixture.
        SttService &service = f.start();

        const Json status = service.getStatus();
        QCOMPARE(qstr(status["active_backend"].get<std::string>()), active);
        // default_model is "base" in every row, even when no backend is active.
        QCOMPARE(qstr(status["default_model"].get<std::string>()), QStringLiteral("base"));
        QCOMPARE(qstr(status["models_dir"].get<std::string>()), f.modelsDir());
        // All three backends are listed whether or not they are available.
        QCOMPARE(int(status["backends"].size()), 3);
        QStringList seen;
        for (const Json &backend : status["backends"])
            seen << qstr(backend["reason"].get<std::string>());
        // Turns the APP marker into the fixture's real app folder before comparing.
        reasons.replaceInStrings(QStringLiteral("APP"), f.appDir());
        // Only with the CLI installed does the third reason hold the %1 of cliFound; otherwise it
        // is noCli and has nothing to fill.
        if (cli)
            reasons[2] = reasons[2].arg(QDir(f.programDir()).filePath(QStringLiteral("tools/whisper")));
        QCOMPARE(seen, reasons);
        QCOMPARE_JSON(status["backends"][0]["backend"], "whisper_native");
        QCOMPARE_JSON(status["backends"][1]["backend"], "vosk");
        QCOMPARE_JSON(status["backends"][2]["backend"], "whisper_cli");
        // The whisper_cli entry reports an empty downloaded_models array even in rows where a
        // whisper model is installed.
        QCOMPARE_JSON(status["backends"][2]["downloaded_models"], Json::array());
        // Six available models are reported regardless of what is installed.
        QCOMPARE(int(status["available_models"].size()), 6);
        // An empty result maps to "none", so the selection must match active_backend in every row,
        // including those with no backend.
        const auto best = service.selectBestBackend();
        QCOMPARE(best ? backendLabel(*best) : QStringLiteral("none"), active);
    }

    // Nothing is installed. An existing file fails with the list of install options, but a missing
    // file fails with a FileSystemException even here, so the file check happens before the
    // backend check.
    void noBackendFailsWithTheOptions()
    {
        SttFixture f;
        SttService &service = f.start();
        // runTask drives the asynchronous transcription to its end and returns either the result
        // or the error text.
        const auto outcome = runTask(service.transcribeFile(m_tenSeconds, f.path(QStringLiteral("out")), QStringLiteral("base")));
        QCOMPARE(failureOf(outcome),
                 QStringLiteral("Bad state: No STT backend available. Options:\n"
                                "  1. Install whisper CLI: pip install openai-whisper\n"
                                "  2. Download a whisper.cpp model via SttService.downloadModel()\n"
                                "  3. Download a Vosk model via SttService.downloadModel()\n"));
        const auto missing = runTask(service.transcribeFile(f.path(QStringLiteral("nope.wav")), f.path(QStringLiteral("out")),
                                                            QStringLiteral("base")));
        QCOMPARE(failureOf(missing), QStringLiteral("FileSystemException: Audio file not found, path = '%1'")
                                         .arg(f.path(QStringLiteral("nope.wav"))));
    }

    // The whisper library path, checked through the calls the test library logs, the written
    // transcript, the result's JSON and the console lines.
    void whisperLibraryThroughTheWorker()
    {
        SttFixture f;
        // Collects one line per library call made during this run, in call order, from calls.log
        // in the fixture folder.
        StandinLog calls(f.path(QStringLiteral("calls.log")));
        QVERIFY(f.installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
        QVERIFY(f.addWhisperModel(QStringLiteral("base")));
        QVERIFY(f.addWhisperCliStandin()); // installed too: the library still wins
        SttService &service = f.start();

        // A nested output folder that does not exist yet; the transcript still ends up there.
        const QString out = f.path(QStringLiteral("out/deep"));
        const auto outcome = runTask(service.transcribeFile(m_tenSeconds, out, QStringLiteral("base")));
        QCOMPARE(failureOf(outcome), QStringLiteral("(no failure)"));
        const TranscriptionResult result = std::get<0>(outcome);
        QCOMPARE(result.text, QStringLiteral("Hello world."));
        QCOMPARE(result.backend, SttBackend::whisperNative);
        // The transcript is named after the audio's base name: ten.wav gives ten.txt.
        QCOMPARE(result.outputPath, QDir(out).filePath(QStringLiteral("ten.txt")));
        QCOMPARE(readFile(result.outputPath), QByteArray("Hello world."));
        QVERIFY(result.audioDuration.has_value());
        // 10 seconds of tone give 10000 ms.
        QCOMPARE(result.audioDuration->count(), 10000);
        const Json json = result.toJson();
        // toJson spells the backend "whisperNative", while the status uses "whisper_native".
        QCOMPARE_JSON(json["backend"], "whisperNative");
        QCOMPARE_JSON(json["audio_duration_ms"], 10000);
        QCOMPARE_JSON(json["warnings"], Json::array());

        const QString model = QDir(f.modelsDir()).filePath(QStringLiteral("whisper/ggml-base.bin"));
        // The expected thread count comes from this machine's processor count, so the test holds
        // on any machine.
        const int threads = whisperThreadCount(QThread::idealThreadCount());
        // One init with the model path, default params with strategy 0, a single full call, then
        // free. samples=160000 is 10 s × 16000.
        QCOMPARE(calls.lines(), (QStringList{QStringLiteral("init ") + model, QStringLiteral("default_params 0"),
                                             QStringLiteral("full strategy=0 threads=%1 ctx=16384 defaults=kept samples=160000 peak=audio").arg(threads),
                                             QStringLiteral("free")}));
        QVERIFY(m_console.filter(QStringLiteral("Transcribing with backend=whisper_native: ") + m_tenSeconds).size() == 1);
        // 160000 samples × 4 bytes of f32 give the 640000 bytes.
        QVERIFY(m_console.filter(QStringLiteral("Audio: 10s, 640000 bytes of f32 PCM")).size() == 1);
        QVERIFY(m_console.filter(QStringLiteral("Running whisper inference (160000 samples)...")).size() == 1);
        // Only the end of the summary line is matched, since the character count before it is left
        // open.
        QVERIFY(m_console.filter(QStringLiteral(" chars, 3 segments)")).size() == 1);
    }

    // Both libraries leave the times of their pieces beside the plain transcript.
    void segmentTimesBesideTheTranscript_data()
    {
        QTest::addColumn<bool>("whisper");
        QTest::addColumn<QString>("expected");
        // The whisper rows write times in seconds with one decimal.
        QTest::newRow("whisper segments") << true
                                          << R"([{"start":0.0,"end":1.0,"text":"Hello"},{"start":2.0,"end":3.0,"text":"world."}])";
        // Vosk gives one entry per word with its own times.
        QTest::newRow("vosk words") << false
                                    << R"([{"start":0.0,"end":0.5,"text":"part"},{"start":0.5,"end":0.63,"text":"end"}])";
    }
    void segmentTimesBesideTheTranscript()
    {
        QFETCH(bool, whisper);
        QFETCH(QString, expected);
        SttFixture f;
        QVERIFY(installStandinLibrary(f, whisper));
        SttService &service = f.start();
        const QString out = f.path(QStringLiteral("out"));
        // A sidecar of an earlier run is replaced, never left describing another text.
        QVERIFY(writeFile(QDir(out).filePath(whisper ? QStringLiteral("ten.segments.json") : QStringLiteral("short.segments.json")),
                          R"([{"start":99,"end":100,"text":"stale"}])"));
        // Whisper uses the 10-second tone and the "base" model; Vosk uses the short tone and its
        // model.
        const auto outcome = runTask(service.transcribeFile(whisper ? m_tenSeconds : m_vosk20000, out,
                                                            whisper ? QStringLiteral("base") : QStringLiteral("vosk-model-small-en-us-0.15")));
        QCOMPARE(failureOf(outcome), QStringLiteral("(no failure)"));
        const QString transcript = std::get<0>(outcome).outputPath;
        QCOMPARE(readFile(transcript), whisper ? QByteArray("Hello world.") : QByteArray("part end"));
        // The sidecar's bytes are compared exactly, so the stale entry from before the run must be
        // fully replaced.
        QCOMPARE(QString::fromUtf8(readFile(segmentSidecarPath(transcript))), expected);
        // readSegmentSidecar returns an empty value when the file is absent; here it must parse to
        // two entries.
        const auto segments = readSegmentSidecar(segmentSidecarPath(transcript));
        QVERIFY(segments && segments->size() == 2);
    }

    // The sidecar path comes from the transcript's path (a.txt gives a.segments.json). Writing an
    // empty list deletes the file instead of leaving "[]", and reading a missing sidecar yields no
    // value.
    void sidecarWithoutSegmentsIsRemoved()
    {
        QTemporaryDir dir;
        const QString transcript = dir.filePath(QStringLiteral("a.txt"));
        // The fields are start, end and text: here 1.234, 2 and "x".
        writeSegmentSidecar(transcript, {TranscriptSegment{1.234, 2, QStringLiteral("x")}});
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("a.segments.json"))));
        // 1.234 reads back as 1.23, so times are stored to two decimals.
        QCOMPARE(readSegmentSidecar(segmentSidecarPath(transcript))->first().start, 1.23);
        writeSegmentSidecar(transcript, {});
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.segments.json"))));
        QVERIFY(!readSegmentSidecar(segmentSidecarPath(transcript)));
    }

    // The rows fit half the processors rounded down, at least 1 and at most 8: 1→1, 2→1, 7→3,
    // 16→8, 64→8.
    void threadCount_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 1;
        QTest::newRow("seven") << 7 << 3;
        QTest::newRow("sixteen") << 16 << 8;
        QTest::newRow("sixty-four") << 64 << 8;
    }
    void threadCount()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        QCOMPARE(whisperThreadCount(processors), threads);
    }

    // The Vosk library path, checked through the logged call sequence and the result.
    void voskLibraryThroughTheWorker()
    {
        SttFixture f;
        StandinLog calls(f.path(QStringLiteral("calls.log")));
        QVERIFY(f.installLibrary(QStringLiteral(STANDIN_VOSK), QStringLiteral("libvosk.so")));
        QVERIFY(f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15")));
        SttService &service = f.start();

        const auto outcome = runTask(service.transcribeFile(m_vosk20000, f.path(QStringLiteral("out")), QStringLiteral("vosk-model-small-en-us-0.15")));
        QCOMPARE(failureOf(outcome), QStringLiteral("(no failure)"));
        const TranscriptionResult result = std::get<0>(outcome);
        QCOMPARE(result.text, QStringLiteral("part end"));
        QCOMPARE(result.backend, SttBackend::vosk);
        QCOMPARE(result.audioDuration->count(), 625);
        QCOMPARE(readFile(result.outputPath), QByteArray("part end"));
        const QString model = QDir(f.modelsDir()).filePath(QStringLiteral("vosk/vosk-model-small-en-us-0.15"));
        // The log level is set first and the recognizer runs at 16000 Hz. The 20000 bytes of audio
        // are fed as 8000 + 8000 + 4000, and the recognizer is freed before the model.
        QCOMPARE(calls.lines(), (QStringList{QStringLiteral("log_level -1"), QStringLiteral("model ") + model,
                                             QStringLiteral("recognizer 16000.0"), QStringLiteral("chunk 8000"),
                                             QStringLiteral("chunk 8000"), QStringLiteral("chunk 4000"),
                                             QStringLiteral("recognizer_free"), QStringLiteral("model_free")}));
        // 625 ms shows as "0s", so the logged seconds are truncated.
        QVERIFY(m_console.filter(QStringLiteral("Audio: 0s, 20000 bytes of s16 PCM")).size() == 1);
    }

    // failAt("json") makes the test library give a result that is not JSON. The text comes out
    // "end" without "part", so that result is dropped while the run still succeeds.
    void voskResultThatIsNotJsonAddsNothing()
    {
        SttFixture f;
        StandinLog calls(f.path(QStringLiteral("calls.log")));
        calls.failAt("json");
        QVERIFY(f.installLibrary(QStringLiteral(STANDIN_VOSK), QStringLiteral("libvosk.so")));
        QVERIFY(f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15")));
        SttService &service = f.start();
        const auto outcome = runTask(service.transcribeFile(m_vosk20000, f.path(QStringLiteral("out")), QStringLiteral("vosk-model-small-en-us-0.15")));
        QCOMPARE(failureOf(outcome), QStringLiteral("(no failure)"));
        QCOMPARE(std::get<0>(outcome).text, QStringLiteral("end"));
    }

    // Surrounding spaces are trimmed. Anything other than an object with a string "text" member
    // gives an empty string, never a failure.
    void voskResultText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QByteArray("{\"text\": \"  hi there \"}") << "hi there";
        QTest::newRow("no text member") << QByteArray("{\"partial\": \"x\"}") << "";
        QTest::newRow("not json") << QByteArray("{oops") << "";
        QTest::newRow("not an object") << QByteArray("[1]") << "";
        QTest::newRow("text not a string") << QByteArray("{\"text\": 3}") << "";
    }
    void voskResultText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        // Qualified with murvel:: because this test slot has the same name and would hide the free
        // function inside the class.
        QCOMPARE(murvel::voskResultText(json.constData()), text);
    }

    // failAt names the library call the test library fails. badAudio swaps in an undecodable file.
    // expected is only the start of the error.
    void libraryFailures_data()
    {
        QTest::addColumn<bool>("whisper");
        QTest::addColumn<QByteArray>("failAt");
        QTest::addColumn<bool>("badAudio");
        QTest::addColumn<QString>("expected"); // start of the failure; %1 is the model path

        QTest::newRow("whisper context") << true << QByteArray("init") << false
                                         << "Bad state: Failed to initialize whisper context from %1";
        QTest::newRow("whisper_full code") << true << QByteArray("full") << false << "Bad state: whisper_full() failed with code 7";
        // The test library ends the worker process itself; the service reports that the worker
        // ended without a result.
        QTest::newRow("library aborts the worker")
            << true << QByteArray("abort") << false << "Bad state: Speech worker process ended without a result (it crashed)";
        // No call is failed here. A text file named .mp3 makes the audio conversion fail, and only
        // the prefix is compared because the converter's own message follows.
        QTest::newRow("whisper audio not decodable") << true << QByteArray() << true << "Bad state: ffmpeg audio conversion failed: ";
        QTest::newRow("vosk model") << false << QByteArray("model") << false << "Bad state: Failed to load Vosk model from %1";
        QTest::newRow("vosk recognizer") << false << QByteArray("recognizer") << false << "Bad state: Failed to create Vosk recognizer";
    }

    // Every row fails the run, leaves no files in the output folder and, where the log can show
    // it, frees what was created before the failure.
    void libraryFailures()
    {
        QFETCH(bool, whisper);
        QFETCH(QByteArray, failAt);
        QFETCH(bool, badAudio);
        QFETCH(QString, expected);

        SttFixture f;
        StandinLog calls(f.path(QStringLiteral("calls.log")));
        // An empty failAt leaves every library call working.
        if (!failAt.isEmpty())
            calls.failAt(failAt.constData());
        QString model;
        if (whisper) {
            QVERIFY(f.installLibrary(QStringLiteral(STANDIN_WHISPER), QStringLiteral("libwhisper.so")));
            QVERIFY(f.addWhisperModel(QStringLiteral("base")));
            model = QDir(f.modelsDir()).filePath(QStringLiteral("whisper/ggml-base.bin"));
        } else {
            QVERIFY(f.installLibrary(QStringLiteral(STANDIN_VOSK), QStringLiteral("libvosk.so")));
            QVERIFY(f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15")));
            model = QDir(f.modelsDir()).filePath(QStringLiteral("vosk/vosk-model-small-en-us-0.15"));
        }
        QString audio = m_tenSeconds;
        if (badAudio) {
            audio = f.path(QStringLiteral("noise.mp3"));
            QVERIFY(writeFile(audio, "this is no audio"));
        }
        SttService &service = f.start();
        const QString out = f.path(QStringLiteral("out"));
        const QString modelName = whisper ? QStringLiteral("base") : QStringLiteral("vosk-model-small-en-us-0.15");
        const auto outcome = runTask(service.transcribeFile(audio, out, modelName));
        // Only the rows about loading a model name the model path.
        if (expected.contains(QLatin1String("%1")))
            expected = expected.arg(model);
        // A prefix match, with the actual error printed when it fails.
        QVERIFY2(failureOf(outcome).startsWith(expected), qPrintable(failureOf(outcome)));
        // Neither a transcript nor a sidecar is written on failure.
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        // When creating the context or loading the model fails, no "free" line is logged.
        if (failAt == "init" || failAt == "model")
            QVERIFY(!calls.lines().contains(QStringLiteral("free")));
        // After whisper_full fails, the context is still freed, as the last call.
        if (failAt == "full")
            QCOMPARE(calls.lines().last(), QStringLiteral("free"));
        // When the recognizer cannot be made, the already loaded model is freed last.
        if (failAt == "recognizer")
            QCOMPARE(calls.lines().last(), QStringLiteral("model_free"));
    }

    // Asking for "small", which is not downloaded. Whisper looks for ggml-small.bin, while Vosk
    // uses the requested name directly as its folder name.
    void missingModelsOfTheChosenBackend_data()
    {
        QTest::addColumn<bool>("whisper");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whisper") << true << "Bad state: Whisper model not found: %1/whisper/ggml-small.bin\nDownload it via the Model Manager.";
        QTest::newRow("vosk") << false << "Bad state: Vosk model not found: %1/vosk/small\nDownload it via the Model Manager.";
    }
    void missingModelsOfTheChosenBackend()
    {
        QFETCH(bool, whisper);
        QFETCH(QString, expected);
        SttFixture f;
        QVERIFY(installStandinLibrary(f, whisper));
        SttService &service = f.start();
        // Both rows use the 10-second tone; the failure comes before any audio work.
        const auto outcome = runTask(service.transcribeFile(m_tenSeconds, f.path(QStringLiteral("out")), QStringLiteral("small")));
        QCOMPARE(failureOf(outcome), expected.arg(f.modelsDir()));
    }

    // The whisper.cpp command line: its own flags, the model file, and only the transcript it
    // wrote for this recording; a transcript of another one is never taken.
    void commandLine_data()
    {
        // The model name passed to transcribeFile; only "tiny" is downloaded.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("steer"); // a file beside the stand-in: "name=content"
        QTest::addColumn<QByteArray>("script"); // instead of the stand-in
        QTest::addColumn<QString>("outcome");   // the text, or the failure
        // The test CLI writes "  spoken  words \n". The result keeps the inner double space but
        // trims the outer ones.
        QTest::newRow("writes <audio base>.txt") << "tiny" << "" << QByteArray() << "spoken  words";
        // The test CLI rejects -oj, prints usage and exits 0. The older ten.txt is not taken as
        // output, so the run fails and carries the CLI's output in the message.
        QTest::newRow("a flag this build does not know: usage and 0")
            << "tiny" << "rejects=-oj" << QByteArray()
            << "Bad state: whisper CLI wrote no transcript for ten.wav: error: unknown argument: -oj\n"
               "-of FNAME, --output-file FNAME [       ] output file path (without file extension)\n"
               "-m FNAME,  --model FNAME       [models/ggml-base.en.bin] model path\n"
               "-f FNAME,  --file FNAME        [       ] input audio file path";
        // The AUDIO marker is replaced with the tone's path before comparing.
        QTest::newRow("unreadable audio: nothing written and 0")
            << "tiny" << "unreadable=" << QByteArray() << "Bad state: whisper CLI wrote no transcript for ten.wav: "
                                                          "error: failed to read audio file 'AUDIO'";
        // MODELS is replaced with the models folder. The check fails before the CLI runs.
        QTest::newRow("model not downloaded") << "small" << "" << QByteArray()
                                              << "Bad state: Whisper model not found: MODELS/whisper/ggml-small.bin\n"
                                                 "Download it via the Model Manager.";
        // A Vosk model name is refused, and the message lists the whisper names.
        QTest::newRow("a Vosk model name")
            << "vosk-model-small-en-us-0.15" << "" << QByteArray()
            << "Bad state: The whisper command line needs a whisper model; \"vosk-model-small-en-us-0.15\" is none "
               "(tiny, base, small, medium)";
        // The script's stderr and its exit code 3 both appear in the error.
        QTest::newRow("non-zero exit") << "tiny" << "" << QByteArray("echo 'model missing' >&2\nexit 3\n")
                                       << "Bad state: whisper CLI failed (exit code 3): model missing\n";
    }
    // The test CLI runs with an existing out folder holding a newer other.txt and a day-old
    // ten.txt. Failures must leave both untouched; a success must replace only ten.txt.
    void commandLine()
    {
        QFETCH(QString, model);
        QFETCH(QString, steer);
        QFETCH(QByteArray, script);
        QFETCH(QString, outcome);
        SttFixture f;
        // Either the test CLI with the transcript it should write, or a shell script run in its
        // place.
        QVERIFY(script.isEmpty() ? f.addWhisperCliStandin("  spoken  words \n") : f.addWhisperCli(script));
        if (!steer.isEmpty())
            QVERIFY(writeFile(f.cliFile(steer.section(QLatin1Char('='), 0, 0)), steer.section(QLatin1Char('='), 1).toUtf8()));
        QVERIFY(f.addWhisperModel(QStringLiteral("tiny")));
        SttService &service = f.start();
        // Another recording's transcript, newer than anything, and an earlier one of this recording.
        const QString out = f.path(QStringLiteral("out"));
        // This file is newer than anything else and must never be read as the transcript.
        QVERIFY(writeFile(QDir(out).filePath(QStringLiteral("other.txt")), "another recording"));
        QVERIFY(writeFile(QDir(out).filePath(QStringLiteral("ten.txt")), "earlier run"));
        QFile earlier(QDir(out).filePath(QStringLiteral("ten.txt")));
        QVERIFY(earlier.open(QIODevice::ReadWrite));
        // The file must be open for setFileTime. The day-old time places this earlier run's
        // ten.txt before the service was started.
        QVERIFY(earlier.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        earlier.close();

        const auto result = runTask(service.transcribeFile(m_tenSeconds, out, model));
        const QString transcript = QDir(out).filePath(QStringLiteral("ten.txt"));
        // On failure the earlier ten.txt is kept and no file is added.
        if (outcome.startsWith(QLatin1String("Bad state"))) {
            outcome.replace(QStringLiteral("AUDIO"), m_tenSeconds).replace(QStringLiteral("MODELS"), f.modelsDir());
            QCOMPARE(failureOf(result), outcome);
            QCOMPARE(readFile(transcript), QByteArray("earlier run"));
            QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"other.txt", "ten.txt"}));
            return;
        }
        QCOMPARE(failureOf(result), QStringLiteral("(no failure)"));
        QCOMPARE(std::get<0>(result).text, outcome);
        QCOMPARE(std::get<0>(result).outputPath, transcript);
        QCOMPARE(std::get<0>(result).backend, SttBackend::whisperCli);
        // The CLI backend gives no audio duration.
        QVERIFY(!std::get<0>(result).audioDuration);
        // The file keeps the CLI's exact bytes, although the result text is trimmed.
        QCOMPARE(readFile(transcript), QByteArray("  spoken  words \n"));
        QCOMPARE(readFile(QDir(out).filePath(QStringLiteral("other.txt"))), QByteArray("another recording"));
        const QStringList calls = f.cliCalls();
        QCOMPARE(calls.size(), 1);
        // The -of value is a path prefix without an extension. The script in
        // commandLineSegmentTimes shows the CLI adding ".txt" to its last argument itself.
        const QString flags = QStringLiteral("-m %1 -f %2 -otxt -oj -of ")
                                  .arg(QDir(f.modelsDir()).filePath(QStringLiteral("whisper/ggml-tiny.bin")), m_tenSeconds);
        // Only the start and the "/ten" end are fixed; the folder part of the -of path is not.
        QVERIFY2(calls.first().startsWith(flags) && calls.first().endsWith(QLatin1String("/ten")), qPrintable(calls.first()));
        // The full command is logged once, prefixed with "Running: " and the bundled tools/whisper
        // path.
        QVERIFY(m_console.filter(QStringLiteral("Running: ") + QDir(f.programDir()).filePath(QStringLiteral("tools/whisper"))
                                 + QLatin1Char(' ') + flags).size() == 1);
    }

    // The JSON output of the command line becomes the segment times, in the form the libraries'
    // times take; a run without times removes those of an earlier run.
    void commandLineSegmentTimes()
    {
        // The test CLI's JSON turns the three lines into two timed segments: the blank middle line
        // gives none, and the quotes are escaped in the sidecar.
        SttFixture f;
        QVERIFY(f.addWhisperCliStandin("first part\n  \nsecond \"part\"\n"));
        QVERIFY(f.addWhisperModel(QStringLiteral("tiny")));
        SttService &service = f.start();
        const QString out = f.path(QStringLiteral("out"));
        const auto result = runTask(service.transcribeFile(m_tenSeconds, out, QStringLiteral("tiny")));
        QCOMPARE(failureOf(result), QStringLiteral("(no failure)"));
        const QString sidecar = QDir(out).filePath(QStringLiteral("ten.segments.json"));
        QCOMPARE(readFile(sidecar), QByteArray("[{\"start\":0.0,\"end\":1.5,\"text\":\"first part\"},"
                                               "{\"start\":3.0,\"end\":4.5,\"text\":\"second \\\"part\\\"\"}]"));
        // Only the transcript and the sidecar remain; no other output file of the CLI is left in
        // the folder.
        QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"ten.segments.json", "ten.txt"}));

        // Replaces the CLI with a script that shifts to its last argument, the -of prefix. It then
        // writes only "plain" into prefix.txt, without any JSON.
        QVERIFY(f.addWhisperCli("while [ $# -gt 1 ]; do shift; done\necho plain > \"$1.txt\"\n"));
        const auto second = runTask(service.transcribeFile(m_tenSeconds, out, QStringLiteral("tiny")));
        QCOMPARE(failureOf(second), QStringLiteral("(no failure)"));
        QCOMPARE(std::get<0>(second).text, QStringLiteral("plain"));
        // A run without times deletes the earlier sidecar.
        QVERIFY(!QFileInfo::exists(sidecar));
    }

    void whisperCppSegmentsAreRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        // Offsets are in milliseconds: 250 and 1999 give 0.25 s and 1.999 s. The text " a " is
        // trimmed to "a", and the second segment's blank text drops it.
        QTest::newRow("two segments, one blank") << QByteArray(R"({"transcription": [{"offsets": {"from": 250, "to": 1999}, "text": " a "}, )"
                                                                    R"({"offsets": {"from": 2000, "to": 3000}, "text": "  "}]})") << 1;
        // A top-level "segments" key is not read; only "transcription" is.
        QTest::newRow("another program's form") << QByteArray(R"({"segments": [{"start": 1, "end": 2, "text": "x"}]})") << 0;
        QTest::newRow("offsets missing") << QByteArray(R"({"transcription": [{"text": "a"}]})") << 0;
        // A negative start drops the segment.
        QTest::newRow("negative start") << QByteArray(R"({"transcription": [{"offsets": {"from": -5}, "text": "a"}]})") << 0;
        QTest::newRow("not JSON") << QByteArray("<html>") << 0;
    }
    void whisperCppSegmentsAreRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("x.json"));
        QVERIFY(writeFile(file, json));
        // Reads the JSON file at this path and returns an empty list for anything it cannot use.
        const QList<TranscriptSegment> segments = commandLineSegments(file);
        QCOMPARE(segments.size(), count);
        if (count == 1) {
            QCOMPARE(segments.first().start, 0.25);
            QCOMPARE(segments.first().end, 1.999);
            QCOMPARE(segments.first().text, QStringLiteral("a"));
        }
    }
};

// Runs the tests under a QCoreApplication without a GUI. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSttService)
#include "test_stt_service.moc"
