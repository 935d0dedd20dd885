// The board of running downloads: what it lists, and how few events a long download sends.
#include "tools/download_progress.h"

#include <QSignalSpy>
#include <QtTest>

using namespace murvel;

namespace {

// Each progressed signal carries one JSON text as its first argument; this parses the one at index
// and assumes it is valid.
Json eventAt(const QSignalSpy &spy, int index)
{
    return *parseJson(spy.at(index).at(0).toByteArray());
}

} // namespace

class TestDownloadProgress : public QObject
{
    Q_OBJECT

private slots:
    void listsWhatRunsUntilItEnds()
    {
        DownloadProgress board;
        board.begin("model", "base");
        board.begin("tool", "ffmpeg");
        board.update("model", "base", 0.25, "Downloading... 37.5 MB");
        // An update for a name never begun is ignored and adds no entry.
        board.update("model", "nobody", 0.5, "ignored");
        // Entries list in begin order; one never updated still shows fraction 0 and the starting
        // text.
        QCOMPARE(board.running(), (Json::parse(R"([
            {"kind":"model","name":"base","fraction":0.25,"text":"Downloading... 37.5 MB","state":"running"},
            {"kind":"tool","name":"ffmpeg","fraction":0.0,"text":"Starting download...","state":"running"}])")));
        board.finish("model", "base", true, "Download complete");
        board.finish("tool", "ffmpeg", false, "Failed to install ffmpeg");
        // Finishing removes an entry whether it succeeded or failed.
        QCOMPARE(board.running(), Json::array());
    }

    void oneEventPerPercentOrStage()
    {
        DownloadProgress board;
        QSignalSpy spy(&board, &DownloadProgress::progressed);
        board.begin("model", "small");
        // Ten thousand chunks taking the download to half, then unpacking.
        for (int chunk = 1; chunk <= 10000; ++chunk)
            board.update("model", "small", chunk / 20000.0, QStringLiteral("Downloading... %1 MB").arg(chunk));
        // A stage change gets its own event, the next to last the spy sees, even though it jumps
        // from 0.5 to 0.95.
        board.update("model", "small", 0.95, "Extracting...");
        board.finish("model", "small", true, "Download complete");

        // The start, one per whole percent 0..50, the unpacking, the end.
        QCOMPARE(spy.count(), 1 + 51 + 1 + 1);
        QCOMPARE(eventAt(spy, 0), (Json{{"event", "progress"}, {"kind", "model"}, {"name", "small"}, {"fraction", 0.0},
                                        {"text", "Starting download..."}, {"state", "running"}}));
        QCOMPARE(eventAt(spy, spy.count() - 2)["text"], Json("Extracting..."));
        // Success reports fraction 1.0 and state done, whatever fraction was last reached.
        QCOMPARE(eventAt(spy, spy.count() - 1), (Json{{"event", "progress"}, {"kind", "model"}, {"name", "small"},
                                                      {"fraction", 1.0}, {"text", "Download complete"}, {"state", "done"}}));
    }

    void failureKeepsTheFractionReached()
    {
        DownloadProgress board;
        QSignalSpy spy(&board, &DownloadProgress::progressed);
        board.begin("tool", "yt-dlp");
        board.update("tool", "yt-dlp", 0.4, "Downloading...");
        board.finish("tool", "yt-dlp", false, "Failed to install yt-dlp");
        // The last event is the failure; unlike success it keeps the 0.4 reached instead of moving
        // to 1.0.
        const Json last = eventAt(spy, spy.count() - 1);
        QCOMPARE(last["state"], Json("failed"));
        QCOMPARE(last["fraction"], Json(0.4));
        QCOMPARE(last["text"], Json("Failed to install yt-dlp"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadProgress)
#include "test_download_progress.moc"
