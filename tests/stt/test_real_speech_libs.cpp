// The service against the real libraries fetched by fetch_speech_libs.sh: the real Vosk build and
// whisper.cpp 1.9.1 built from source, with a tiny generated model. Skips when they are absent.
#include "stt_test_support.h"

#include "ggml_test_model.h"
#include "real_speech_libs.h"
#include "tools/run_task.h"

using namespace murvel;
using namespace murvel::test;

namespace {

// Expands to a bare if statement that skips the test when the file is absent, so it is used as a
// whole statement of its own.
#define REQUIRE_FILE(path)                                                                                               \
    if (!QFileInfo::exists(path))                                                                                        \
        QSKIP(qPrintable(QStringLiteral("%1 is missing: run tests/stt/fetch_speech_libs.sh").arg(path)));

} // namespace

class TestRealSpeechLibs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    // Path of the two-second tone shared by every test in this case.
    QString m_tone;

private slots:
    void initTestCase()
    {
        // What the outside libraries keep allocated at exit is theirs, not ours.
        qputenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        m_tone = m_media.filePath(QStringLiteral("tone.wav"));
        QVERIFY(makeTone(m_tone, 2));
    }

    void realVoskResolvesEveryEntryPoint()
    {
        REQUIRE_FILE(realVosk());
        SttFixture f;
        QDir().mkpath(f.appDir());
        // The real Vosk library is linked into the app folder as libvosk.so before the service
        // starts.
        QVERIFY(QFile::link(realVosk(), QDir(f.appDir()).filePath(QStringLiteral("libvosk.so"))));
        SttService &service = f.start();
        const Json status = service.getStatus();
        // Backend 1 is Vosk here, while backend 0 is whisper.
        QCOMPARE(qstr(status["backends"][1]["reason"].get<std::string>()),
                 QStringLiteral("Library loaded but no Vosk models downloaded — download a model in Status (dashboard) or the Model Manager"));

        // An empty model folder is refused cleanly by the real library, in the worker.
        QVERIFY(f.addVoskModel(QStringLiteral("vosk-model-small-en-us-0.15")));
        // One model folder, even an empty one, is enough for Vosk to become the chosen backend.
        QCOMPARE(service.selectBestBackend(), std::optional<SttBackend>(SttBackend::vosk));
        const auto outcome = runTask(service.transcribeFile(m_tone, f.path(QStringLiteral("out")),
                                                            QStringLiteral("vosk-model-small-en-us-0.15")), 300000);
        // Index 1 is the failure: the transcription is expected to fail.
        QCOMPARE(outcome.index(), std::size_t(1));
        // The error names the model's folder under the fixture's models directory.
        QCOMPARE(std::get<1>(outcome), QStringLiteral("Bad state: Failed to load Vosk model from %1/vosk/vosk-model-small-en-us-0.15")
                                           .arg(f.modelsDir()));
    }

    void realWhisperTranscribesWithAGeneratedModel()
    {
        REQUIRE_FILE(realWhisper());
        SttFixture f;
        QVERIFY(linkWhisperBuild(f.appDir()));
        QDir().mkpath(f.modelsDir() + QStringLiteral("/whisper"));
        // The generated model is written as the "base" whisper model before the service starts.
        QVERIFY(writeTinyGgmlModel(f.modelsDir() + QStringLiteral("/whisper/ggml-base.bin")));
        SttService &service = f.start();
        QCOMPARE(service.selectBestBackend(), std::optional<SttBackend>(SttBackend::whisperNative));

        QStringList texts;
        // Two runs into separate output folders, to compare their texts.
        for (const char *out : {"first", "second"}) {
            const auto outcome = runTask(service.transcribeFile(m_tone, f.path(QLatin1String(out)), QStringLiteral("base")), 300000);
            QVERIFY2(outcome.index() == 0, outcome.index() == 1 ? qPrintable(std::get<1>(outcome)) : "");
            const TranscriptionResult result = std::get<0>(outcome);
            QCOMPARE(result.audioDuration->count(), 2000);
            QCOMPARE(QString::fromUtf8(readFile(result.outputPath)), result.text);
            texts << result.text;
        }
        QCOMPARE(texts[0], texts[1]); // nonsense, but the same nonsense
    }

    void realWhisperRefusesABrokenModel()
    {
        REQUIRE_FILE(realWhisper());
        SttFixture f;
        QVERIFY(linkWhisperBuild(f.appDir()));
        // A whisper model file whose content is plain text, not a model.
        QVERIFY(f.addWhisperModel(QStringLiteral("base"), "not a model at all"));
        SttService &service = f.start();
        QCOMPARE(service.selectBestBackend(), std::optional<SttBackend>(SttBackend::whisperNative));
        const auto outcome = runTask(service.transcribeFile(m_tone, f.path(QStringLiteral("out")), QStringLiteral("base")), 300000);
        QCOMPARE(outcome.index(), std::size_t(1));
        QCOMPARE(std::get<1>(outcome), QStringLiteral("Bad state: Failed to initialize whisper context from %1/whisper/ggml-base.bin")
                                           .arg(f.modelsDir()));
        // A failed transcription leaves no files in the output folder.
        QVERIFY(QDir(f.path(QStringLiteral("out"))).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRealSpeechLibs)
#include "test_real_speech_libs.moc"
