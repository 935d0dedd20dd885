// A real transcription through the whisper.cpp library with a generated model leaves its segment
// times beside the transcript, and the server's search finds a spoken word at its second.
// Skips when the real library is absent (tests/stt/fetch_speech_libs.sh fetches it).
#include "stt_test_support.h"

#include "ggml_test_model.h"
#include "real_speech_libs.h"
#include "server/search_index.h"
#include "stt/transcript_segments.h"
#include "support/test_server.h"
#include "tools/run_task.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

class TestSearchTranscripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // What the outside library keeps allocated at exit is its own.
        qputenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    }

    void spokenWordIsFoundAtItsSecond()
    {
        if (!QFileInfo::exists(realWhisper()))
            QSKIP(qPrintable(QStringLiteral("%1 is missing: run tests/stt/fetch_speech_libs.sh").arg(realWhisper())));
        TestServer::Setup setup;
        setup.options.stt.worker.program = QStringLiteral(STT_WORKER);
        bool installed = false;
        // The steps short-circuit: if the library link, the folder or the model fails, the steps
        // after it are skipped and the flag stays false.
        setup.prepareAppDir = [&installed](const QString &appDir) {
            installed = linkWhisperBuild(appDir) && QDir().mkpath(appDir + QStringLiteral("/models/whisper"))
                && writeTinyGgmlModel(appDir + QStringLiteral("/models/whisper/ggml-base.bin"));
        };
        TestServer ts(setup);
        QVERIFY(installed);
        SearchIndex *index = ts.server().searchIndex();
        // Waits up to 10 seconds for the index to be built and idle before any transcript exists.
        QTRY_VERIFY_WITH_TIMEOUT(index->isReady() && index->isIdle(), 10000);

        // The audio sits at HUMMING/audio/hum.wav under the media folder, which is the media_path
        // the search hits report.
        const QString ideaDir = ts.server().mediaDir() + QStringLiteral("/HUMMING");
        const QString audio = ideaDir + QStringLiteral("/audio/hum.wav");
        QVERIFY(QDir().mkpath(QFileInfo(audio).absolutePath()));
        QVERIFY(makeTone(audio, 2));
        const auto outcome = runTask(ts.server().sttService()->transcribeFile(audio, ideaDir + QStringLiteral("/transcripts"),
                                                                              QStringLiteral("base")),
                                     300000);
        QVERIFY2(outcome.index() == 0, outcome.index() == 1 ? qPrintable(std::get<1>(outcome)) : "");
        const TranscriptionResult result = std::get<0>(outcome);
        QCOMPARE(result.backend, SttBackend::whisperNative);

        // The segment times are stored in a sidecar whose path comes from the transcript's output
        // path.
        const auto segments = readSegmentSidecar(segmentSidecarPath(result.outputPath));
        QVERIFY2(segments && !segments->isEmpty(), "no segment times beside the transcript");
        // The generated model speaks nonsense, but nonsense with words and times.
        const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]{2,}"));
        std::optional<TranscriptSegment> spoken;
        QString searched;
        for (const TranscriptSegment &segment : *segments) {
            // Each segment has ordered times and starts within the two-second audio.
            QVERIFY(segment.start >= 0 && segment.end >= segment.start && segment.start <= 2.0);
            const QRegularExpressionMatch match = word.match(segment.text);
            // The first segment holding a word is kept, together with that word.
            if (!spoken && match.hasMatch()) {
                spoken = segment;
                searched = match.captured();
            }
        }
        if (!spoken)
            QSKIP("The generated model spoke no word to search for");

        QUrlQuery query;
        // The word is quoted for the query.
        query.addQueryItem(QStringLiteral("q"), QLatin1Char('"') + searched + QLatin1Char('"'));
        query.addQueryItem(QStringLiteral("kind"), QStringLiteral("transcript"));
        Json hits;
        // The comma operator first stores the reply, then tests its total. The search is retried
        // for up to 1000 ms because the new transcript reaches the index later.
        QTRY_VERIFY_WITH_TIMEOUT((hits = ts.get("/api/search?" + query.toString(QUrl::FullyEncoded).toUtf8()).json(),
                                  hits["total"].get<int>() > 0),
                                 1000);
        bool atItsSecond = false;
        for (const Json &hit : hits["results"]) {
            QCOMPARE(hit["media_path"], Json("HUMMING/audio/hum.wav"));
            // Passes if any hit starts within 0.01 s of the chosen segment's start.
            atItsSecond = atItsSecond || std::abs(hit["start"].get<double>() - spoken->start) < 0.01;
        }
        QVERIFY2(atItsSecond, hits.dump().c_str());
    }
};

QTEST_GUILESS_MAIN(TestSearchTranscripts)
#include "test_search_transcripts.moc"
