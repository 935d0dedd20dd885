// Model downloads through the server: the model host is a setting, so a model made at test time
// comes from a loopback server; progress shows on the event stream; and with the real whisper.cpp
// library in the app folder the downloaded model transcribes through the native backend.
#include "stt_test_support.h"

#include "ggml_test_model.h"
#include "real_speech_libs.h"
#include "support/test_server.h"
#include "tools/download_progress.h"
#include "tools/fake_file_server.h"
#include "tools/run_task.h"

#include <QSignalSpy>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// Builds a server setup whose config replaces the whole "stt" section with one key, the whisper
// model host, so model downloads go to the given URL. It also allows plain http so a loopback file
// server is accepted, and runs transcriptions through the worker program the build names.
TestServer::Setup serverWithModelsAt(const QString &whisperModelsUrl)
{
    TestServer::Setup setup;
    setup.editConfig = [whisperModelsUrl](Json &config) {
        config["stt"] = Json{{"whisper_models_url", sstr(whisperModelsUrl)}};
    };
    setup.options.stt.allowInsecureHttp = true;
    setup.options.stt.worker.program = QStringLiteral(STT_WORKER);
    return setup;
}

// The "progress" events a stream carried, in order.
std::vector<Json> progressEvents(const QByteArray &stream)
{
    std::vector<Json> events;
    // The stream is read as lines. Only lines starting with "data: " carry an event, and mid(6)
    // drops that six-character prefix. Header lines, blank lines, unparsable payloads and events
    // other than "progress" are all skipped.
    for (const QByteArray &frame : stream.split('\n')) {
        if (!frame.startsWith("data: "))
            continue;
        const auto event = parseJson(frame.mid(6));
        if (event && event->value("event", "") == "progress")
            events.push_back(*event);
    }
    return events;
}

} // namespace

class TestModelDownloadRoute : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // Path of the two-second tone made once for the whole test case.
    QString m_tone;
    // Bytes of the generated tiny ggml model, which the fake host serves as the "base" model.
    QByteArray m_model;

private slots:
    void initTestCase()
    {
        // What the outside library keeps allocated at exit is its own.
        qputenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        m_tone = m_media.filePath(QStringLiteral("tone.wav"));
        // The 2 is in seconds: the transcription test expects an audio duration of 2000 ms.
        QVERIFY(makeTone(m_tone, 2));
        const QString model = m_media.filePath(QStringLiteral("ggml-tiny-test.bin"));
        QVERIFY(writeTinyGgmlModel(model));
        m_model = readFile(model);
        // Guards against an empty or cut-short generated model before any test serves it.
        QVERIFY(m_model.size() > 100000);
    }

    void downloadProgressReachesTheEventStream()
    {
        FakeFileServer files;
        // The route asks for "base", and the service fetches ggml-base.bin under the configured
        // /models/ host.
        files.setFile("/models/ggml-base.bin", m_model);
        TestServer ts(serverWithModelsAt(files.url("/models/")));
        // Counts every progress signal so the total can be matched against the events that reach
        // the stream.
        QSignalSpy spy(ts.server().downloads(), &DownloadProgress::progressed);

        TestHttpClient events = ts.client();
        QVERIFY(events.connectToServer());
        // The event stream is opened before the download starts, so it can see the very first
        // progress event.
        events.sendRaw("GET /api/events HTTP/1.1\r\nHost: x\r\nAuthorization: " + ts.bearer() + "\r\n\r\n");

        const HttpReply reply = ts.postJson("/api/stt/models/download", Json{{"model", "base"}});
        QCOMPARE(reply.status, 200);
        const QString path = ts.appDir() + QStringLiteral("/models/whisper/ggml-base.bin");
        // The reply names where the model was stored: models/whisper under the server's app
        // folder.
        QCOMPARE(reply.json(), (Json{{"model", "base"}, {"path", sstr(path)}, {"downloaded", true}}));
        QCOMPARE(readFile(path), m_model);
        // Exactly one request reached the host, so there was no retry or second fetch.
        QCOMPARE(files.seen().size(), qsizetype(1));

        QByteArray stream;
        // Reads the stream in small waits and accumulates it until the final "done" state shows,
        // for at most 10 seconds.
        QVERIFY(QTest::qWaitFor([&] {
            stream += events.readAvailable(10);
            return stream.contains("\"state\":\"done\"");
        }, 10000));
        const std::vector<Json> seen = progressEvents(stream);
        // At least the starting event and the completing event.
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.front(), (Json{{"event", "progress"}, {"kind", "model"}, {"name", "base"}, {"fraction", 0.0},
                                     {"text", "Starting download..."}, {"state", "running"}}));
        QCOMPARE(seen.back(), (Json{{"event", "progress"}, {"kind", "model"}, {"name", "base"}, {"fraction", 1.0},
                                    {"text", "Download complete"}, {"state", "done"}}));
        // Fractions never go backwards across the stream.
        double last = 0;
        for (const Json &event : seen) {
            QVERIFY(event["fraction"].get<double>() >= last);
            last = event["fraction"].get<double>();
        }
        // At most one event per whole percent (and per stage), however many chunks came.
        QVERIFY(seen.size() <= 105);
        // Each signal became exactly one event on the stream.
        QCOMPARE(std::size_t(spy.count()), seen.size());
        // A finished download is no longer listed as running.
        QCOMPARE(ts.get("/api/downloads").json(), (Json{{"downloads", Json::array()}}));
    }

    void failedDownloadSaysSo()
    {
        FakeFileServer files; // nothing there: 404
        TestServer ts(serverWithModelsAt(files.url("/models/")));
        QSignalSpy spy(ts.server().downloads(), &DownloadProgress::progressed);
        const HttpReply reply = ts.postJson("/api/stt/models/download", Json{{"model", "tiny"}});
        // A failed download is answered 500, with the same text the progress events carry.
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.json(), (Json{{"error", "Bad state: HTTP 404 downloading model"}}));
        // At least the starting event and the failure.
        QVERIFY(spy.count() >= 2);
        // The signal's first argument is the event as JSON bytes.
        const Json last = *parseJson(spy.last().at(0).toByteArray());
        QCOMPARE(last["state"], Json("failed"));
        QCOMPARE(last["text"], Json("Bad state: HTTP 404 downloading model"));
    }

    void downloadedModelTranscribesThroughTheNativeLibrary()
    {
        if (!QFileInfo::exists(realWhisper()))
            QSKIP(qPrintable(QStringLiteral("%1 is missing: run tests/stt/fetch_speech_libs.sh").arg(realWhisper())));
        FakeFileServer files;
        files.setFile("/models/ggml-base.bin", m_model);
        TestServer::Setup setup = serverWithModelsAt(files.url("/models/"));
        bool installed = false;
        // Runs before the server starts, linking the real whisper.cpp build into its app folder;
        // the flag records whether that worked.
        setup.prepareAppDir = [&installed](const QString &appDir) { installed = linkWhisperBuild(appDir); };
        TestServer ts(setup);
        QVERIFY(installed);

        Json status = ts.get("/api/stt/status").json();
        // The library alone activates no backend while no model is present.
        QCOMPARE(status["active_backend"], Json("none"));
        QCOMPARE(status["backends"][0]["reason"],
                 Json("Library loaded but no GGML models downloaded — download a model in Status (dashboard) or the Model Manager"));
        // A download alone makes the native backend active; the server is not restarted.
        QCOMPARE(ts.postJson("/api/stt/models/download", Json{{"model", "base"}}).status, 200);
        status = ts.get("/api/stt/status").json();
        QCOMPARE(status["active_backend"], Json("whisper_native"));
        QCOMPARE(status["backends"][0]["reason"], Json("whisper.cpp FFI ready (1 model(s))"));

        // Transcribes the tone with the freshly downloaded model, allowing up to 300000 ms.
        const auto outcome = runTask(ts.server().sttService()->transcribeFile(m_tone, m_media.filePath(QStringLiteral("out")),
                                                                              QStringLiteral("base")),
                                     300000);
        // Index 1 holds the error text, which is shown when the task failed.
        QVERIFY2(outcome.index() == 0, outcome.index() == 1 ? qPrintable(std::get<1>(outcome)) : "");
        const TranscriptionResult result = std::get<0>(outcome);
        QCOMPARE(result.backend, SttBackend::whisperNative);
        // 2000 ms matches the two-second tone.
        QCOMPARE(result.audioDuration->count(), 2000);
        // The transcript file written to disk holds exactly the returned text.
        QCOMPARE(QString::fromUtf8(readFile(result.outputPath)), result.text);
    }
};

QTEST_GUILESS_MAIN(TestModelDownloadRoute)
#include "test_model_download_route.moc"
