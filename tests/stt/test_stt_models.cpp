// The model catalog, downloads from a loopback model host (resume, ignored range, redirects,
// failures, archives) and deletes; the four speech routes.
#include "stt_test_support.h"

#include "http/body_source.h"
#include "stt/model_file_check.h"
#include "stt/stt_routes.h"
#include "tools/fake_file_server.h"
#include "tools/json_compare.h"
#include "tools/run_task.h"

#include <QCryptographicHash>
#include <QProcess>

using namespace murvel;
using namespace murvel::test;

namespace {

// Records each progress report as a pair of fraction and text. The function from fn() captures
// this, so the log must outlive the download it is handed to.
struct ProgressLog
{
    std::vector<std::pair<double, QString>> steps;
    ModelProgressFn fn()
    {
        return [this](double fraction, const QString &text) { steps.emplace_back(fraction, text); };
    }
    // Empty when no step was reported.
    QString lastText() const { return steps.empty() ? QString() : steps.back().second; }
};

// A whisper model as far as the download's check sees: the ggml header, then filler.
QByteArray bodyOf(qint64 size)
{
    // The filler cycles through 'a' to 'w' (i % 23), and the first four bytes then become the
    // "lmgg" header; for example, bodyOf(5) is "lmgge".
    QByteArray body(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        body[i] = char('a' + i % 23);
    body.replace(0, 4, "lmgg");
    return body;
}

// A zip of `folder` holding one file, made in `staging`.
QByteArray zipOf(const QString &staging, const QString &folder)
{
    // Writes folder/conf/model.conf, then runs the zip program in staging to pack the folder into
    // m.zip. Returns empty if the write, the start or the exit status fails.
    if (!writeFile(staging + QLatin1Char('/') + folder + QStringLiteral("/conf/model.conf"), "conf"))
        return {};
    QProcess zip;
    zip.setWorkingDirectory(staging);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("m.zip"), folder});
    if (!zip.waitForFinished() || zip.exitCode() != 0)
        return {};
    return readFile(staging + QStringLiteral("/m.zip"));
}

http::Request postWithBody(const QByteArray &body)
{
    http::Request request;
    request.method = "POST";
    // The whole body is appended and finished before the route reads it.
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

// Awaits the service's download and wraps the returned path, handing the progress function on by
// move.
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
        // Whisper files are looked up under /whisper/resolve/main/ and Vosk archives under the
        // host's root; the catalog test shows Vosk URLs ending in /vosk/models/<name>.zip.
        options.modelHosts.whisperBase = m_host->url("/whisper/resolve/main/");
        options.modelHosts.voskBase = m_host->base();
        return m_f->start(options);
    }
    // Path of a model file or folder relative to the fixture's models directory.
    QString location(const char *relative) const { return QDir(m_f->modelsDir()).filePath(QLatin1String(relative)); }

private slots:
    // Runs before each test, so each one gets a fresh host with no recorded requests and a fresh
    // fixture folder.
    void init()
    {
        m_host = std::make_unique<FakeFileServer>();
        m_f = std::make_unique<SttFixture>();
    }

    void catalogOnEmptyFolder()
    {
        SttService &service = start();
        const Json list = service.listModels();
        // Six catalog entries in a fixed order: four whisper sizes, then two Vosk models.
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
        // 157286400 bytes is 150 × 1048576, shown as "150 MB".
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
        // Below one MiB the size is shown in KB, so 1048575 bytes rounds up to "1024 KB". From one
        // MiB it is shown in whole MB, and from one GiB in GB with one decimal.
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
        // 300000 bytes, shown as "Downloading... 0.3 MB" in the progress.
        const QByteArray model = bodyOf(300000);
        m_host->setFile("/whisper/resolve/main/ggml-base.bin", model);
        SttService &service = start();
        ProgressLog progress;
        const auto first = runTask(download(&service, QStringLiteral("base"), progress.fn()));
        QCOMPARE(int(first.index()), 0);
        QCOMPARE(std::get<0>(first).path, location("whisper/ggml-base.bin"));
        QCOMPARE(readFile(std::get<0>(first).path), model);
        // The finished file replaced its .partial, and no .partial is left.
        QVERIFY(!QFileInfo::exists(std::get<0>(first).path + QStringLiteral(".partial")));
        QCOMPARE(progress.steps.front().second, QStringLiteral("Starting download..."));
        QCOMPARE(progress.lastText(), QStringLiteral("Download complete"));
        QVERIFY(std::any_of(progress.steps.begin(), progress.steps.end(),
                            [](const auto &s) { return s.second == QLatin1String("Downloading... 0.3 MB"); }));
        QCOMPARE(m_host->seen().size(), 1);
        QCOMPARE_JSON(service.listModels()[1]["downloaded"], true);

        // A second request for a present model reports one step, "Already downloaded", and makes
        // no new request to the host.
        ProgressLog again;
        QCOMPARE(std::get<0>(runTask(download(&service, QStringLiteral("base"), again.fn()))).path, location("whisper/ggml-base.bin"));
        QCOMPARE(int(again.steps.size()), 1);
        QCOMPARE(again.lastText(), QStringLiteral("Already downloaded"));
        QCOMPARE(m_host->seen().size(), 1);
    }

    void resumesAPartialFile_data()
    {
        QTest::addColumn<bool>("honourRange");
        // In one row the host answers the range with 206; in the other it ignores the range and
        // sends the whole file.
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
        // The resumed request asks for bytes from 150000 on in both rows.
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
        // The first hop answers 302, pointing to another path on the same host.
        hop.status = 302;
        hop.location = "/elsewhere/ggml-small.bin";
        m_host->setRoute("/whisper/resolve/main/ggml-small.bin", hop);
        m_host->setFile("/elsewhere/ggml-small.bin", model);
        const QString target = location("whisper/ggml-small.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), model.left(1000)));
        SttService &service = start();
        QCOMPARE(int(runTask(download(&service, QStringLiteral("small"))).index()), 0);
        QCOMPARE(readFile(target), model);
        // Two requests are seen, one for each hop, and the second one still asks for bytes from
        // 1000 on.
        QCOMPARE(m_host->seen().size(), 2);
        QCOMPARE(m_host->seen().at(1).range, QByteArray("bytes=1000-"));
    }

    void failuresKeepThePartialFile()
    {
        const QString target = location("whisper/ggml-medium.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), "half"));
        SttService &service = start();
        const auto missing = runTask(download(&service, QStringLiteral("medium")));
        // A 404 leaves the partial file as it was and creates no model.
        QCOMPARE(std::get<1>(missing), QStringLiteral("Bad state: HTTP 404 downloading model"));
        QCOMPARE(readFile(target + QStringLiteral(".partial")), QByteArray("half"));
        QVERIFY(!QFileInfo::exists(target));

        const auto unknown = runTask(download(&service, QStringLiteral("huge")));
        // An unknown name is refused, and the message lists the catalog's names in catalog order.
        QCOMPARE(std::get<1>(unknown),
                 QStringLiteral("Invalid argument(s): Unknown model: huge. Available: tiny, base, small, medium, "
                                "vosk-model-small-en-us-0.15, vosk-model-en-us-0.22"));
    }

    void unpacksAnArchiveAndDeletesIt()
    {
        // An archive whose top folder bears the model's name.
        const QByteArray archive = zipOf(m_f->path(QStringLiteral("staging")), QStringLiteral("vosk-model-en-us-0.22"));
        // Empty means the zip program was missing or failed.
        QVERIFY(!archive.isEmpty());
        m_host->setFile("/vosk/models/vosk-model-en-us-0.22.zip", archive);

        SttService &service = start();
        ProgressLog progress;
        const auto outcome = runTask(download(&service, QStringLiteral("vosk-model-en-us-0.22"), progress.fn()));
        QCOMPARE(int(outcome.index()), 0);
        const QString target = location("vosk/vosk-model-en-us-0.22");
        QCOMPARE(std::get<0>(outcome).path, target);
        QCOMPARE(readFile(target + QStringLiteral("/conf/model.conf")), QByteArray("conf"));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".unpacking")));
        // Extraction is reported at fraction 0.95.
        QVERIFY(std::any_of(progress.steps.begin(), progress.steps.end(),
                            [](const auto &s) { return s.first == 0.95 && s.second == QLatin1String("Extracting..."); }));

        // Deleting reports true once, then false when the model is gone, and false for a name not
        // in the catalog.
        QVERIFY(service.deleteModel(QStringLiteral("vosk-model-en-us-0.22")));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!service.deleteModel(QStringLiteral("vosk-model-en-us-0.22")));
        QVERIFY(!service.deleteModel(QStringLiteral("huge")));
    }

    // Whatever the host sends that is not the model is refused and removed: no model appears,
    // no partial file is left to be resumed.
    void notAModelIsRefused_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // The error quotes this page's first 16 bytes and its 60-byte length.
        const QByteArray page = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
        QTest::newRow("HTML page as a whisper model")
            << "base" << page
            << "Bad state: The downloaded file is not a speech model: 60 bytes starting with \"<!DOCTYPE html><\" are "
               "not a ggml whisper model";
        QTest::newRow("HTML page as a Vosk archive")
            << "vosk-model-small-en-us-0.15" << page
            << "Bad state: The downloaded file is not a speech model: 60 bytes starting with \"<!DOCTYPE html><\" are "
               "not a zip archive";
        // A "zip:" body stands for a real archive of the named folder, built in the test.
        QTest::newRow("archive of another folder")
            << "vosk-model-small-en-us-0.15" << QByteArray("zip:other-folder")
            << "Bad state: The downloaded file is not a speech model: the archive holds no folder vosk-model-small-en-us-0.15";
        // The bytes start with a zip signature, so the body passes as an archive but cannot be
        // extracted.
        QTest::newRow("broken archive") << "vosk-model-small-en-us-0.15" << QByteArray("PK\x03\x04 cut short")
                                        << "Bad state: Failed to extract model zip";
    }
    void notAModelIsRefused()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Replaces the "zip:" marker with a real archive of the named folder.
        if (body.startsWith("zip:")) {
            body = zipOf(m_f->path(QStringLiteral("staging")), QString::fromUtf8(body.mid(4)));
            QVERIFY(!body.isEmpty());
        }
        const bool vosk = model.startsWith(QLatin1String("vosk"));
        // Every body is served as text/html, whatever it holds.
        m_host->setFile(vosk ? "/vosk/models/" + model.toUtf8() + ".zip" : "/whisper/resolve/main/ggml-" + model.toUtf8() + ".bin",
                        body, "text/html");
        SttService &service = start();
        const auto outcome = runTask(download(&service, model));
        // A success is shown as "(downloaded)", so a download that should have failed is reported
        // as a mismatch.
        QCOMPARE(outcome.index() == 1 ? std::get<1>(outcome) : QStringLiteral("(downloaded)"), error);
        const QString target = location(vosk ? "vosk/" : "whisper/") + (vosk ? model : QStringLiteral("ggml-%1.bin").arg(model));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".unpacking")));
        // A broken archive may be a cut-short transfer: it stays to be resumed.
        QCOMPARE(QFileInfo::exists(target + QStringLiteral(".partial")), error.contains(QLatin1String("extract")));
        for (const Json &entry : service.listModels())
            QCOMPARE_JSON(entry["downloaded"], false);
        // A refused download does not leave the model marked as downloading.
        QVERIFY(!service.isDownloading(model));
    }

    // The check against what the catalog records of a file, beyond its header.
    void checkAgainstTheCatalog_data()
    {
        QTest::addColumn<qint64>("exactSize");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<QString>("error");
        const QByteArray body = bodyOf(1000);
        const QByteArray sha = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        // A size of 0 and an empty hash mean there is nothing recorded to check.
        QTest::newRow("nothing recorded") << qint64(0) << QByteArray() << "";
        // An uppercase hash still matches, so the hex comparison ignores case.
        QTest::newRow("size and hash match") << qint64(1000) << sha.toUpper() << "";
        QTest::newRow("other size") << qint64(1001) << QByteArray() << "1000 bytes instead of 1001";
        // The message shows the file's own lowercase hash first, then the expected one.
        QTest::newRow("other hash") << qint64(1000) << QByteArray(64, 'a')
                                    << "its SHA-256 " + QString::fromLatin1(sha) + " is not the expected " + QString(64, QLatin1Char('a'));
    }
    void checkAgainstTheCatalog()
    {
        QFETCH(qint64, exactSize);
        QFETCH(QByteArray, sha256);
        QFETCH(QString, error);
        const QString file = m_f->path(QStringLiteral("model.bin"));
        QVERIFY(writeFile(file, bodyOf(1000)));
        // The first catalog entry, "tiny", built with default hosts, with its recorded size and
        // hash set by the row.
        ModelInfo model = modelCatalog(ModelHosts{}).front();
        model.exactSizeBytes = exactSize;
        model.sha256 = sha256;
        QString failure;
        // checkDownloadedModel throws on a mismatch; the failure stays empty when the file passes.
        try {
            checkDownloadedModel(model, file);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, error.isEmpty() ? error : QStringLiteral("Bad state: The downloaded file is not a speech model: ") + error);
    }

    // Two requests for one model at once: one download, the other told so; the model stays.
    void concurrentDownloadsMakeOneModel()
    {
        const QByteArray model = bodyOf(400000);
        m_host->setFile("/whisper/resolve/main/ggml-base.bin", model);
        SttService &service = start();
        // The first task already runs up to its first wait, so the name is marked as busy before
        // the second request is made.
        auto first = download(&service, QStringLiteral("base"));
        QVERIFY(service.isDownloading(QStringLiteral("base")));
        auto second = download(&service, QStringLiteral("base"));
        // The second task is run first: it fails straight away with "Already downloading" and
        // never reaches the host.
        const auto secondOutcome = runTask(std::move(second));
        const auto firstOutcome = runTask(std::move(first));
        QCOMPARE(secondOutcome.index() == 1 ? std::get<1>(secondOutcome) : QString(), QStringLiteral("Already downloading"));
        QCOMPARE(int(firstOutcome.index()), 0);
        QCOMPARE(readFile(location("whisper/ggml-base.bin")), model);
        QVERIFY(!QFileInfo::exists(location("whisper/ggml-base.bin.partial")));
        QCOMPARE_JSON(service.listModels()[1]["downloaded"], true);
        QVERIFY(!service.isDownloading(QStringLiteral("base")));
        // The host saw only the first task's request.
        QCOMPARE(m_host->seen().size(), 1);

        // Through the route: the second request is answered 409 and the first one's reply is whole.
        m_host->setFile("/whisper/resolve/main/ggml-tiny.bin", model);
        http::Request one = postWithBody("{\"model\":\"tiny\"}");
        http::Request two = postWithBody("{\"model\":\"tiny\"}");
        // Both routes are started before either is awaited, so the second finds "tiny" busy.
        auto firstReply = sttModelDownloadReply(&service, one);
        auto secondReply = sttModelDownloadReply(&service, two);
        const http::Response busy = std::get<0>(runTask(std::move(secondReply)));
        QCOMPARE(busy.status, 409);
        QCOMPARE_JSON(replyJson(busy), (Json{{"error", "Already downloading"}}));
        QCOMPARE(std::get<0>(runTask(std::move(firstReply))).status, 200);
        QCOMPARE(readFile(location("whisper/ggml-tiny.bin")), model);
        QCOMPARE_JSON(service.listModels()[0]["downloaded"], true);
    }

    // A partial file that holds every byte: the host answers 416; it is checked and finished.
    // One longer than the host's file is another file's: the download starts over.
    void resumeAnswered416_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("requests");
        const QByteArray model = bodyOf(120000);
        // A partial file equal to the host's 120000 bytes needs one request; a 130000-byte one
        // differs from the file, so the download starts over with a second request.
        QTest::newRow("complete partial") << model << 1;
        QTest::newRow("partial of a longer file") << bodyOf(130000) << 2;
    }
    void resumeAnswered416()
    {
        QFETCH(QByteArray, partial);
        QFETCH(int, requests);
        const QByteArray model = bodyOf(120000);
        m_host->setFile("/whisper/resolve/main/ggml-small.bin", model);
        const QString target = location("whisper/ggml-small.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), partial));
        SttService &service = start();
        ProgressLog progress;
        const auto outcome = runTask(download(&service, QStringLiteral("small"), progress.fn()));
        QCOMPARE(outcome.index() == 1 ? std::get<1>(outcome) : QStringLiteral("(downloaded)"), QStringLiteral("(downloaded)"));
        QCOMPARE(readFile(target), model);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
        QCOMPARE(m_host->seen().size(), requests);
        // The first request always resumes from the partial file's size.
        QCOMPARE(m_host->seen().first().range, "bytes=" + QByteArray::number(partial.size()) + '-');
        QCOMPARE(progress.lastText(), QStringLiteral("Download complete"));
    }

    // Deleting also removes an unfinished download; an unknown name is 404 on the route.
    void deleteRemovesUnfinishedDownloads()
    {
        const QString target = location("whisper/ggml-medium.bin");
        QVERIFY(writeFile(target + QStringLiteral(".partial"), "half"));
        SttService &service = start();
        // The delete route removes the .partial file even though no finished model exists;
        // deleteModel then reports false.
        http::Request del = postWithBody("{\"model\":\"medium\"}");
        QCOMPARE_JSON(replyJson(std::get<0>(runTask(sttModelDeleteReply(&service, del)))),
                      (Json{{"model", "medium"}, {"deleted", true}}));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".partial")));
        QVERIFY(!service.deleteModel(QStringLiteral("medium")));

        http::Request unknown = postWithBody("{\"model\":\"huge\"}");
        const http::Response missing = std::get<0>(runTask(sttModelDeleteReply(&service, unknown)));
        // A name not in the catalog is answered 404.
        QCOMPARE(missing.status, 404);
        QCOMPARE_JSON(replyJson(missing), (Json{{"error", "Unknown model: huge"}}));
    }

    void routesWithoutService()
    {
        // With no service, the status and model list routes both answer 503.
        for (auto reply : {runTask(sttStatusReply(nullptr)), runTask(sttModelsReply(nullptr))}) {
            const http::Response response = std::get<0>(reply);
            QCOMPARE(response.status, 503);
            QCOMPARE_JSON(replyJson(response), (Json{{"error", "STT service not available"}}));
        }
        http::Request request = postWithBody("{}");
        // The delete route also answers 503 with no service.
        QCOMPARE(std::get<0>(runTask(sttModelDeleteReply(nullptr, request))).status, 503);
    }

    void routes()
    {
        m_host->setFile("/whisper/resolve/main/ggml-tiny.bin", bodyOf(100));
        SttService &service = start();
        QCOMPARE(std::get<0>(runTask(sttStatusReply(&service))).status, 200);
        QCOMPARE(int(replyJson(std::get<0>(runTask(sttModelsReply(&service)))).size()), 6);

        // A body without a model name is answered 400.
        http::Request empty = postWithBody("{}");
        const http::Response missing = std::get<0>(runTask(sttModelDownloadReply(&service, empty)));
        QCOMPARE(missing.status, 400);
        QCOMPARE_JSON(replyJson(missing), (Json{{"error", "Missing model name"}}));

        http::Request notObject = postWithBody("[1]");
        // A body that is not a JSON object makes the task fail instead of returning a response.
        QVERIFY(runTask(sttModelDownloadReply(&service, notObject)).index() == 1);

        http::Request tiny = postWithBody("{\"model\":\"tiny\"}");
        const http::Response done = std::get<0>(runTask(sttModelDownloadReply(&service, tiny)));
        QCOMPARE(done.status, 200);
        QCOMPARE_JSON(replyJson(done), (Json{{"model", "tiny"}, {"path", sstr(location("whisper/ggml-tiny.bin"))}, {"downloaded", true}}));

        http::Request medium = postWithBody("{\"model\":\"medium\"}");
        const http::Response failed = std::get<0>(runTask(sttModelDownloadReply(&service, medium)));
        // "medium" is not on the host, so the download fails with 500.
        QCOMPARE(failed.status, 500);
        QCOMPARE_JSON(replyJson(failed), (Json{{"error", "Bad state: HTTP 404 downloading model"}}));

        http::Request del = postWithBody("{\"model\":\"tiny\"}");
        const http::Response deleted = std::get<0>(runTask(sttModelDeleteReply(&service, del)));
        QCOMPARE_JSON(replyJson(deleted), (Json{{"model", "tiny"}, {"deleted", true}}));
        // Deleting a model that is already gone still answers, with deleted set to false.
        http::Request delAgain = postWithBody("{\"model\":\"tiny\"}");
        QCOMPARE_JSON(replyJson(std::get<0>(runTask(sttModelDeleteReply(&service, delAgain)))),
                      (Json{{"model", "tiny"}, {"deleted", false}}));
        http::Request delEmpty = postWithBody("{}");
        // Deleting without a name is answered 400.
        QCOMPARE(std::get<0>(runTask(sttModelDeleteReply(&service, delEmpty))).status, 400);
    }
};

QTEST_GUILESS_MAIN(TestSttModels)
#include "test_stt_models.moc"
