// The model catalog, downloads from a loopback model host (resume, ignored range, redirects,
// failures, archives) and deletes; the four speech routes.
#include "stt_test_support.h"

#include "http/body_source.h"
#include "stt/stt_routes.h"
#include "tools/fake_file_server.h"
#include "tools/json_compare.h"
#include "tools/run_task.h"

#include <QProcess>

using namespace murvel;
using namespace murvel::test;

namespace {

struct ProgressLog
{
    std::vector<std::pair<double, QString>> steps;
    ModelProgressFn fn()
    {
        return [this](double fraction, const QString &text) { steps.emplace_back(fraction, text); };
    }
    QString lastText() const { return steps.empty() ? QString() : steps.back().second; }
};

QByteArray bodyOf(qint64 size)
{
    QByteArray body(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        body[i] = char('a' + i % 23);
    return body;
}

http::Request postWithBody(const QByteArray &body)
{
    http::Request request;
    request.method = "POST";
    request.bodySource = std::make_shared<http::BodySource>(true, false);
    request.bodySource->append(body.constData(), body.size());
    request.bodySource->finish();
    return request;
}

// downloadModel's path in a type of its own: runTask reports failures as QString.
struct Downloaded
{
    QString path;
};

QCoro::Task<Downloaded> download(SttService *service, QString name, ModelProgressFn progress = {})
{
    const QString path = co_await service->downloadModel(name, std::move(progress));
    co_return Downloaded{path};
}

Json replyJson(const http::Response &response)
{
    return Json::parse(response.body.toStdString());
}

} // namespace

class TestSttModels : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeFileServer> m_host;
    std::unique_ptr<SttFixture> m_f;

    SttService &start()
    {
        SttServiceOptions options;
        options.modelHosts.whisperBase = m_host->url("/whisper/resolve/main/");
        options.modelHosts.voskBase = m_host->base();
        return m_f->start(options);
    }
    QString location(const char *relative) const { return QDir(m_f->modelsDir()).filePath(QLatin1String(relative)); }

private slots:
    void init()
    {
        m_host = std::make_unique<FakeFileServer>();
        m_f = std::make_unique<SttFixture>();
    }

    void catalogOnEmptyFolder()
    {
        SttService &service = start();
        const Json list = service.listModels();
        QCOMPARE(int(list.size()), 6);
        QStringList sizes, names, backends;
        for (const Json &entry : list) {
            names << qstr(entry["name"].get<std::string>());
            sizes << qstr(entry["size_human"].get<std::string>());
            backends << qstr(entry["backend"].get<std::string>());
            QCOMPARE_JSON(entry["downloaded"], false);
        }
        QCOMPARE(names, (QStringList{"tiny", "base", "small", "medium", "vosk-model-small-en-us-0.15", "vosk-model-en-us-0.22"}));
        QCOMPARE(sizes, (QStringList{"75 MB", "150 MB", "500 MB", "1.5 GB", "50 MB", "1.8 GB"}));
        QCOMPARE(backends, (QStringList{"whisper_native", "whisper_native", "whisper_native", "whisper_native", "vosk", "vosk"}));
        const Json expected{{"name", "base"},
                            {"backend", "whisper_native"},
                            {"size_bytes", 157286400},
                            {"size_human", "150 MB"},
                            {"download_url", sstr(m_host->url("/whisper/resolve/main/ggml-base.bin"))},
                            {"description", "Good balance of speed and accuracy. Recommended default."},
                            {"downloaded", false},
                            {"local_path", sstr(location("whisper/ggml-base.bin"))}};
        QCOMPARE_JSON(list[1], expected);
        QCOMPARE(qstr(list[4]["download_url"].get<std::string>()), m_host->url("/vosk/models/vosk-model-small-en-us-0.15.zip"));
    }

    void sizeHumanTable_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 KB";
        QTest::newRow("just under a MiB") << qint64(1048575) << "1024 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1 MB";
        QTest::newRow("just under a GiB") << qint64(1073741823) << "1024 MB";
        QTest::newRow("one GiB") << qint64(1073741824) << "1.0 GB";
    }
    void sizeHumanTable()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeHuman(bytes), text);
    }

    void downloadsAFileOnce()
    {
        const QByteArray model = bodyOf(300000);
        m_host->setFile("/whisper/resolve/main/ggml-base.bin", model);
        SttService &service = start();
        ProgressLog progress;
        const auto first = runTask(download(&service, QStringLiteral("base"), progress.fn()));
        QCOMPARE(int(first.index()), 0);
        QCOMPARE(std::get<0>(first).path, location("whisper/ggml-base.bin"));
        QCOMPARE(readFile(std::get<0>(first).path), model);
        QVERIFY(!QFileInfo::exists(std::get<0>(first).path + QStringLiteral(".partial")));
        QCOMPARE(progress.steps.front().second, QStringLiteral("Starting download..."));
        QCOMPARE(progress.lastText(), QStringLiteral("Download complete"));
        QVERIFY(std::any_of(progress.steps.begin(), progress.steps.end(),
                            [](const auto &s) { return s.second == QLatin1String("Downloading... 0.3 MB"); }));
        QCOMPARE(m_host->seen().size(), 1);
        QCOMPARE_JSON(service.listModels()[1]["downloaded"], true);

        ProgressLog again;
        QCOMPARE(std::get<0>(runTask(download(&service, QStringLiteral("base"), again.fn()))).path, location("whisper/ggml-base.bin"));
        QCOMPARE(int(again.steps.size()), 1);
        QCOMPARE(again.lastText(), QStringLiteral("Already downloaded"));
        QCOMPARE(m_host->seen().size(), 1);
    }

    void resumesAPartialFile_data()
    {
        QTest::addColumn<bool>("honourRange");
        QTest::newRow("206: appended") << true;
        QTest::newRow("range ignored: written from the start") << false;
    }
    void resumesAPartialFile()
    {
        QFETCH(bool, honourRange);
        const QByteArray model = bodyOf(200000);
        FakeFileServer::Route route;
        route.body = model;
        route.honourRange = honourRange;
        m_host->setRoute("/whisper/resolve/main/ggml-tiny.bin", route);
        const QString target = location("whisper/ggml-tiny.bin");
        // The first 150000 bytes arrived before; with an ignored range they may as well be junk.
        QVERIFY(writeFile(target + QStringLiteral(".partial"), honourRange ? model.left(150000) : QByteArray(150000, 'x')));
        SttService &service = start();
        ProgressLog progress;
        const auto outcome = runTask(download(&service, QStringLiteral("tiny"), progress.fn()));
        QCOMPARE(int(outcome.index()), 0);
        QCOMPARE(readFile(target), model);
        QCOMPARE(m_host->seen().first().range, QByteArray("bytes=150000-"));
        // Resumed progress starts at the bytes already there, not at zero.
        const double firstFraction = progress.steps.at(1).first;
        if (honourRange)
            QVERIFY2(firstFraction >= 0.75, qPrintable(QString::number(firstFraction)));
    }

    void followsRedirectsWithTheRange()
    {
        const QByteArray model = bodyOf(5000);
        FakeFileServer::Route hop;
        hop.status = 302;
        hop.location = "/elsewhere/ggml-small.bin";
        m_host->setRoute("/whisper/resolve/main/ggml-small.bin", hop);
        m_host->setFile("/elsewhere/ggml-small.bin", model);
        const QString target = location("whisper/ggml-small.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), model.left(1000)));
        SttService &service = start();
        QCOMPARE(int(runTask(download(&service, QStringLiteral("small"))).index()), 0);
        QCOMPARE(readFile(target), model);
        QCOMPARE(m_host->seen().size(), 2);
        QCOMPARE(m_host->seen().at(1).range, QByteArray("bytes=1000-"));
    }

    void failuresKeepThePartialFile()
    {
        const QString target = location("whisper/ggml-medium.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), "half"));
        SttService &service = start();
        const auto missing = runTask(download(&service, QStringLiteral("medium")));
        QCOMPARE(std::get<1>(missing), QStringLiteral("Bad state: HTTP 404 downloading model"));
        QCOMPARE(readFile(target + QStringLiteral(".partial")), QByteArray("half"));
        QVERIFY(!QFileInfo::exists(target));

        const auto unknown = runTask(download(&service, QStringLiteral("huge")));
        QCOMPARE(std::get<1>(unknown),
                 QStringLiteral("Invalid argument(s): Unknown model: huge. Available: tiny, base, small, medium, "
                                "vosk-model-small-en-us-0.15, vosk-model-en-us-0.22"));
    }

    void unpacksAnArchiveAndDeletesIt()
    {
        // An archive whose top folder bears the model's name.
        const QString staging = m_f->path(QStringLiteral("staging"));
        QVERIFY(writeFile(staging + QStringLiteral("/vosk-model-en-us-0.22/conf/model.conf"), "conf"));
        QProcess zip;
        zip.setWorkingDirectory(staging);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("m.zip"), QStringLiteral("vosk-model-en-us-0.22")});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        m_host->setFile("/vosk/models/vosk-model-en-us-0.22.zip", readFile(staging + QStringLiteral("/m.zip")));

        SttService &service = start();
        ProgressLog progress;
        const auto outcome = runTask(download(&service, QStringLiteral("vosk-model-en-us-0.22"), progress.fn()));
        QCOMPARE(int(outcome.index()), 0);
        const QString target = location("vosk/vosk-model-en-us-0.22");
        QCOMPARE(std::get<0>(outcome).path, target);
        QCOMPARE(readFile(target + QStringLiteral("/conf/model.conf")), QByteArray("conf"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
        QVERIFY(std::any_of(progress.steps.begin(), progress.steps.end(),
                            [](const auto &s) { return s.first == 0.95 && s.second == QLatin1String("Extracting..."); }));

        QVERIFY(service.deleteModel(QStringLiteral("vosk-model-en-us-0.22")));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!service.deleteModel(QStringLiteral("vosk-model-en-us-0.22")));
        QVERIFY(!service.deleteModel(QStringLiteral("huge")));
    }

    void brokenArchiveFails()
    {
        m_host->setFile("/vosk/models/vosk-model-small-en-us-0.15.zip", "not a zip");
        SttService &service = start();
        const auto outcome = runTask(download(&service, QStringLiteral("vosk-model-small-en-us-0.15")));
        QCOMPARE(std::get<1>(outcome), QStringLiteral("Bad state: Failed to extract model zip"));
    }

    void routesWithoutService()
    {
        for (auto reply : {runTask(sttStatusReply(nullptr)), runTask(sttModelsReply(nullptr))}) {
            const http::Response response = std::get<0>(reply);
            QCOMPARE(response.status, 503);
            QCOMPARE_JSON(replyJson(response), (Json{{"error", "STT service not available"}}));
        }
        http::Request request = postWithBody("{}");
        QCOMPARE(std::get<0>(runTask(sttModelDeleteReply(nullptr, request))).status, 503);
    }

    void routes()
    {
        m_host->setFile("/whisper/resolve/main/ggml-tiny.bin", "tiny model");
        SttService &service = start();
        QCOMPARE(std::get<0>(runTask(sttStatusReply(&service))).status, 200);
        QCOMPARE(int(replyJson(std::get<0>(runTask(sttModelsReply(&service)))).size()), 6);

        http::Request empty = postWithBody("{}");
        const http::Response missing = std::get<0>(runTask(sttModelDownloadReply(&service, empty)));
        QCOMPARE(missing.status, 400);
        QCOMPARE_JSON(replyJson(missing), (Json{{"error", "Missing model name"}}));

        http::Request notObject = postWithBody("[1]");
        QVERIFY(runTask(sttModelDownloadReply(&service, notObject)).index() == 1);

        http::Request tiny = postWithBody("{\"model\":\"tiny\"}");
        const http::Response done = std::get<0>(runTask(sttModelDownloadReply(&service, tiny)));
        QCOMPARE(done.status, 200);
        QCOMPARE_JSON(replyJson(done), (Json{{"model", "tiny"}, {"path", sstr(location("whisper/ggml-tiny.bin"))}, {"downloaded", true}}));

        http::Request medium = postWithBody("{\"model\":\"medium\"}");
        const http::Response failed = std::get<0>(runTask(sttModelDownloadReply(&service, medium)));
        QCOMPARE(failed.status, 500);
        QCOMPARE_JSON(replyJson(failed), (Json{{"error", "Bad state: HTTP 404 downloading model"}}));

        http::Request del = postWithBody("{\"model\":\"tiny\"}");
        const http::Response deleted = std::get<0>(runTask(sttModelDeleteReply(&service, del)));
        QCOMPARE_JSON(replyJson(deleted), (Json{{"model", "tiny"}, {"deleted", true}}));
        http::Request delAgain = postWithBody("{\"model\":\"tiny\"}");
        QCOMPARE_JSON(replyJson(std::get<0>(runTask(sttModelDeleteReply(&service, delAgain)))),
                      (Json{{"model", "tiny"}, {"deleted", false}}));
        http::Request delEmpty = postWithBody("{}");
        QCOMPARE(std::get<0>(runTask(sttModelDeleteReply(&service, delEmpty))).status, 400);
    }
};

QTEST_GUILESS_MAIN(TestSttModels)
#include "test_stt_models.moc"
