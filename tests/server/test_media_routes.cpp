// Media routes over real HTTP: upload, listing, serving with byte ranges, deletion and ingest,
// with the containment rule (links included) and the early 413 replies.
#include "common/atomic_file.h"
#include "support/test_server.h"
#include "test_form_body.h"

#include "test_file_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;

// Compares through the JSON text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(Json(expected)))
using namespace murvel::test;

namespace {

QByteArray pattern(int size)
{
    // Uninitialized is enough because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 251 term shifts the sequence every 251 bytes, so the bytes do not repeat every 256
    // as i * 7 alone would, and a slice taken from the wrong offset differs from the expected one.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

} // namespace

class TestMediaRoutes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void uploadListServeDelete();
    void uploadOverHttpRefusals_data();
    void uploadOverHttpRefusals();
    void announcedTooLargeAnsweredBeforeBody();
    void ranges_data();
    void ranges();
    void headSendsNoBody();
    void serveContainment_data();
    void serveContainment();
    void listing_data();
    void listing();
    void deletion_data();
    void deletion();
    void ingest_data();
    void ingest();

private:
    // Folder on disk that uploads, listings, serving and deletion work under; the tests write
    // fixtures here directly.
    QString media() const { return m_ts->server().mediaDir(); }
    // Sends an authorized POST to the upload route; the refusal rows pass their own content type
    // instead of the multipart default.
    HttpReply upload(const QByteArray &body, const QByteArray &contentType = formContentType());
    // The bearer header comes first and the extra headers are appended after it, so a test can add
    // headers such as a byte range without repeating authorization.
    HttpReply getWith(const QByteArray &target, const HeaderList &extra);

    // Built fresh in init() and dropped in cleanup(), so each test function and each data row
    // starts with its own server and empty folders.
    std::unique_ptr<TestServer> m_ts;
};

void TestMediaRoutes::init()
{
    // These tests take the path of a server without a job queue (its database cannot open);
    // tests/jobs checks what uploads and ingest hand to a running queue.
    TestServer::Setup setup;
    // A folder created at the path of the job database file is what keeps that database from
    // opening, so the server runs without a job queue.
    setup.prepareAppDir = [](const QString &appDir) { QDir(appDir).mkpath("murvelbox_jobs.db"); };
    m_ts = std::make_unique<TestServer>(setup);
}

void TestMediaRoutes::cleanup()
{
    // Destroying the server here ends its folders and connections before the next init() builds
    // another.
    m_ts.reset();
}

HttpReply TestMediaRoutes::upload(const QByteArray &body, const QByteArray &contentType)
{
    return m_ts->client().request("POST", "/api/media/upload",
                                  {{"Authorization", m_ts->bearer()}, {"Content-Type", contentType}}, body);
}

HttpReply TestMediaRoutes::getWith(const QByteArray &target, const HeaderList &extra)
{
    HeaderList headers{{"Authorization", m_ts->bearer()}};
    headers += extra;
    return m_ts->client().request("GET", target, headers);
}

void TestMediaRoutes::uploadListServeDelete()
{
    // 300000 bytes divided by 1024 gives 292.97, which is why the reply below reports "293.0 KB".
    const QByteArray video = pattern(300'000);
    HttpReply reply = upload(formBody({textField("idea", "IDEA"), fileField("clip.mp4", video)}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
    const Json expected = {{"status", "uploaded"},
                           {"file",
                            {{"path", "MEDIA/IDEA/original/clip.mp4"},
                             {"filename", "clip.mp4"},
                             {"size", 300000},
                             {"size_human", "293.0 KB"},
                             {"type", "video/mp4"},
                             {"idea", "IDEA"}}}};
    QCOMPARE(jsonBytes(reply.json()), jsonBytes(expected));
    // The reply names the file as MEDIA/IDEA/original/clip.mp4, and the bytes on disk under the
    // media folder match the upload exactly.
    QCOMPARE(readBytes(media() + "/IDEA/original/clip.mp4"), video);
    // The spool folder is empty again and is not part of the media folder.
    QCOMPARE(QDir(m_ts->server().dataDir() + "/.murvelbox-tmp/uploads").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());

    // A second upload with the same name gets a _1 suffix instead of overwriting the first file.
    QCOMPARE(upload(formBody({textField("idea", "IDEA"), fileField("clip.mp4", "again")})).json()["file"]["filename"],
             "clip_1.mp4");

    reply = m_ts->get("/api/media/IDEA");
    QCOMPARE_JSON(reply.json()["idea"], "IDEA");
    // Both clip.mp4 and clip_1.mp4 are listed.
    QCOMPARE(reply.json()["files"].size(), std::size_t(2));

    reply = m_ts->get("/media/IDEA/original/clip.mp4");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, video);
    QCOMPARE(reply.header("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(reply.header("Content-Type"), QByteArray("video/mp4"));
    // The file is served as its stored bytes, with no compression applied.
    QVERIFY(reply.header("Content-Encoding").isEmpty());

    // The file is named relative to the idea folder, not to the media folder.
    QCOMPARE(m_ts->postJson("/api/media/delete", {{"idea", "IDEA"}, {"file", "original/clip.mp4"}}).json(),
             Json({{"status", "deleted"}}));
    QVERIFY(!QFileInfo::exists(media() + "/IDEA/original/clip.mp4"));
    // Deleting the last file of original leaves the folder itself in place.
    QVERIFY(QFileInfo(media() + "/IDEA/original").isDir());
    // The draft listing counts what is left.
    writeBytes(m_ts->server().draftsDir() + "/IDEA.md", "# Idea");
    // The count is 1 because clip_1.mp4 is still in the idea folder.
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["media_count"], 1);
}

void TestMediaRoutes::uploadOverHttpRefusals_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("not multipart") << QByteArray("application/json") << QByteArray("{}") << 400
                                   << QByteArray(R"({"error":"Expected multipart/form-data"})");
    // The body has an opening delimiter but no closing one, so the splitter finds no complete part
    // and the route answers 400.
    QTest::newRow("unclosed body") << formContentType() << QByteArray("--testboundary42\r\nX: y\r\n\r\nabc") << 400
                                   << QByteArray(R"({"error":"No multipart parts found"})");
    // An idea that climbs out of the media folder is refused with 403 rather than with a parse
    // error.
    QTest::newRow("climbing idea") << formContentType()
                                   << formBody({textField("idea", "../../x"), fileField("a.txt", "x")}) << 403
                                   << QByteArray(R"({"error":"Forbidden"})");
}

void TestMediaRoutes::uploadOverHttpRefusals()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    // Taken before the request so that any entry the refused upload leaves in the data folder
    // shows up as a change in count.
    const QStringList before = QDir(m_ts->server().dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const HttpReply answer = upload(body, contentType);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, reply);
    // A refused upload writes nothing into the media folder, not even an empty idea folder.
    QCOMPARE(QDir(media()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Where the climbing idea would have led if it were joined without a check.
    QVERIFY(!QFileInfo::exists(m_ts->server().dataDir() + "/../x"));
    QCOMPARE(QDir(m_ts->server().dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), before.size() + 0);
}

void TestMediaRoutes::announcedTooLargeAnsweredBeforeBody()
{
    TestHttpClient client = m_ts->client();
    QVERIFY(client.connectToServer());
    // Only the headers are sent, announcing 600000000 bytes; no body follows, so a reply can only
    // arrive if the server judges the announced length alone.
    client.sendRaw("POST /api/media/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_ts->bearer()
                   + "\r\nContent-Type: " + formContentType() + "\r\nContent-Length: 600000000\r\n\r\n");
    const auto reply = client.readReply();
    QVERIFY(reply);
    QCOMPARE(reply->status, 413);
    // 600000000 / 1048576 is 572.2 MB, compared with the 500.0 MB limit.
    QCOMPARE(reply->body, QByteArray(R"({"error":"Upload too large: 572.2 MB exceeds limit of 500.0 MB"})"));
}

void TestMediaRoutes::ranges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("from");
    // A length of -1 marks rows whose reply body is not checked.
    QTest::addColumn<int>("length");
    QTest::newRow("first hundred") << QByteArray("bytes=0-99") << 206 << QByteArray("bytes 0-99/1000") << 0 << 100;
    QTest::newRow("open end") << QByteArray("bytes=100-") << 206 << QByteArray("bytes 100-999/1000") << 100 << 900;
    // The end 5000 is past the last byte 999, so it is clamped: 990 through 999 gives 10 bytes.
    QTest::newRow("end clamped") << QByteArray("bytes=990-5000") << 206 << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("last byte") << QByteArray("bytes=999-999") << 206 << QByteArray("bytes 999-999/1000") << 999 << 1;
    // Only the first range of a list is served, as a single 206 reply.
    QTest::newRow("first of a list") << QByteArray("bytes=5-9,20-30") << 206 << QByteArray("bytes 5-9/1000") << 5 << 5;
    QTest::newRow("start past end") << QByteArray("bytes=1000-") << 416 << QByteArray("bytes */1000") << 0 << -1;
    QTest::newRow("end before start") << QByteArray("bytes=50-10") << 416 << QByteArray("bytes */1000") << 0 << -1;
    // The suffix form is not taken as a range, so the whole file comes back with 200 and no
    // Content-Range.
    QTest::newRow("suffix form gives whole file") << QByteArray("bytes=-500") << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("garbage gives whole file") << QByteArray("pages=1-2") << 200 << QByteArray() << 0 << 1000;
}

void TestMediaRoutes::ranges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, from);
    QFETCH(int, length);
    const QByteArray bytes = pattern(1000);
    writeBytes(media() + "/IDEA/original/a.mp4", bytes);
    // The lowercase header name still selects a range, so the server matches this header name
    // without regard to case.
    const HttpReply reply = getWith("/media/IDEA/original/a.mp4", {{"range", range}});
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Content-Range"), contentRange);
    // The 416 rows carry no expected body, so only their status and Content-Range are checked.
    if (length >= 0) {
        QCOMPARE(reply.body, bytes.mid(from, length));
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(length));
        QCOMPARE(reply.header("Accept-Ranges"), QByteArray("bytes"));
    }
}

void TestMediaRoutes::headSendsNoBody()
{
    // The file sits directly in the idea folder, outside original, and is still served.
    writeBytes(media() + "/IDEA/a.png", pattern(5000));
    TestHttpClient client = m_ts->client();
    QVERIFY(client.connectToServer());
    client.sendRaw("HEAD /media/IDEA/a.png HTTP/1.1\r\nHost: x\r\nAuthorization: " + m_ts->bearer() + "\r\n\r\n");
    const auto reply = client.readReply(10000, true);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->header("Content-Length"), QByteArray("5000"));
    QCOMPARE(reply->header("Content-Type"), QByteArray("image/png"));
    // The length of the whole file is announced while no body bytes follow.
    QVERIFY(reply->body.isEmpty());
}

void TestMediaRoutes::serveContainment_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("plain file") << QByteArray("/media/IDEA/a.txt") << 200;
    QTest::newRow("encoded blank") << QByteArray("/media/IDEA/with%20blank.txt") << 200;
    // The encoded dots are decoded before the containment check, so they climb out and are
    // refused.
    QTest::newRow("encoded dots climb out") << QByteArray("/media/%2e%2e/murvelbox_config.json") << 403;
    // An encoded slash becomes a real separator after decoding and the climb is refused the same
    // way.
    QTest::newRow("encoded slash climbs out") << QByteArray("/media/IDEA%2f..%2f..%2fmurvelbox_config.json") << 403;
    // A decoded NUL byte in the path is refused rather than cutting the name short.
    QTest::newRow("encoded NUL") << QByteArray("/media/IDEA/a.txt%00.png") << 403;
    QTest::newRow("link to a file outside") << QByteArray("/media/IDEA/secret-link") << 403;
    QTest::newRow("through a linked folder") << QByteArray("/media/OUT/secret.txt") << 403;
    // Containment is judged on where a link leads, so a link whose target lies inside the media
    // folder is served.
    QTest::newRow("link inside stays allowed") << QByteArray("/media/IDEA/inner-link") << 200;
    QTest::newRow("missing") << QByteArray("/media/IDEA/none.txt") << 404;
    // A folder is answered as not found; the serving route gives no listing.
    QTest::newRow("a folder") << QByteArray("/media/IDEA") << 404;
}

void TestMediaRoutes::serveContainment()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    // Holds the only file whose bytes contain "secret", so the body check below shows that nothing
    // outside leaked.
    QTemporaryDir outside;
    writeBytes(outside.filePath("secret.txt"), "secret");
    writeBytes(media() + "/IDEA/a.txt", "a");
    writeBytes(media() + "/IDEA/with blank.txt", "b");
    // These three links cover a file link leading outside, a file link staying inside and a folder
    // link leading outside.
    QVERIFY(QFile::link(outside.filePath("secret.txt"), media() + "/IDEA/secret-link"));
    QVERIFY(QFile::link(media() + "/IDEA/a.txt", media() + "/IDEA/inner-link"));
    QVERIFY(QFile::link(outside.path(), media() + "/OUT"));
    const HttpReply reply = m_ts->get(target);
    QCOMPARE(reply.status, status);
    // Holds for every row, including the 200 rows, whose bodies come from inside the media folder.
    QVERIFY(!reply.body.contains("secret"));
    if (status == 403)
        QCOMPARE(reply.json(), Json({{"error", "Forbidden"}}));
    if (status == 404)
        QCOMPARE(reply.json(), Json({{"error", "File not found"}}));
}

void TestMediaRoutes::listing_data()
{
    QTest::addColumn<QByteArray>("idea");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // An idea without a folder yields an empty file list with 200, not 404.
    QTest::newRow("missing folder") << QByteArray("NO_SUCH") << 200 << QByteArray(R"({"idea":"NO_SUCH","files":[]})");
    QTest::newRow("climbing") << QByteArray("..%2f..") << 403 << QByteArray(R"({"error":"Forbidden"})");
    QTest::newRow("encoded dots") << QByteArray("%2e%2e") << 403 << QByteArray(R"({"error":"Forbidden"})");
    // The idea folder is a link leading outside, so even listing it is refused.
    QTest::newRow("linked folder out") << QByteArray("OUT") << 403 << QByteArray(R"({"error":"Forbidden"})");
    // The idea is echoed undecoded while the folder read is the decoded "MY IDEA"; subdir is empty
    // because n.txt sits directly in it.
    QTest::newRow("idea kept as in the URL") << QByteArray("MY%20IDEA") << 200
                                             << QByteArray(R"({"idea":"MY%20IDEA","files":[{"name":"n.txt","subdir":"","size":1,"type":"text/plain"}]})");
}

void TestMediaRoutes::listing()
{
    QFETCH(QByteArray, idea);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QTemporaryDir outside;
    writeBytes(outside.filePath("secret.txt"), "s");
    QVERIFY(QFile::link(outside.path(), media() + "/OUT"));
    writeBytes(media() + "/MY IDEA/n.txt", "n");
    const HttpReply reply = m_ts->get("/api/media/" + idea);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
}

void TestMediaRoutes::deletion_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("existing") << QByteArray(R"({"idea":"IDEA","file":"a.txt"})") << 200 << QByteArray(R"({"status":"deleted"})");
    QTest::newRow("missing") << QByteArray(R"({"idea":"IDEA","file":"zzz"})") << 404 << QByteArray(R"({"error":"File not found"})");
    // Missing keys are not a 400 but name no file, so the reply is 404.
    QTest::newRow("keys missing") << QByteArray("{}") << 404 << QByteArray(R"({"error":"File not found"})");
    // An empty file name points at the idea folder itself, which is not deleted and counts as not
    // found.
    QTest::newRow("a folder") << QByteArray(R"({"idea":"IDEA","file":""})") << 404 << QByteArray(R"({"error":"File not found"})");
    // Outside the media folder, a name that does not exist gives 404 while one that exists gives
    // 403, so existence is looked at before containment.
    QTest::newRow("outside, absent") << QByteArray(R"({"idea":"..","file":"nothing-here"})") << 404
                                     << QByteArray(R"({"error":"File not found"})");
    QTest::newRow("outside, present") << QByteArray(R"({"idea":"..","file":"murvelbox_config.json"})") << 403
                                      << QByteArray(R"({"error":"Forbidden"})");
    // A leading slash in the file name does not let the climb through; it is refused like the
    // others.
    QTest::newRow("absolute file") << QByteArray(R"({"idea":"IDEA","file":"/../../murvelbox_config.json"})") << 403
                                   << QByteArray(R"({"error":"Forbidden"})");
    // The link itself sits inside the idea folder but leads outside, so it is refused and its
    // target stays as written.
    QTest::newRow("link to outside") << QByteArray(R"({"idea":"IDEA","file":"link"})") << 403
                                     << QByteArray(R"({"error":"Forbidden"})");
    QTest::newRow("not an object") << QByteArray("[]") << 400
                                   << QByteArray(R"({"error":"The request body must be a JSON object"})");
}

void TestMediaRoutes::deletion()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QTemporaryDir outside;
    writeBytes(outside.filePath("target.txt"), "t");
    writeBytes(media() + "/IDEA/a.txt", "a");
    QVERIFY(QFile::link(outside.filePath("target.txt"), media() + "/IDEA/link"));
    const QByteArray config = readBytes(m_ts->server().dataDir() + "/murvelbox_config.json");
    const HttpReply answer = m_ts->client().request(
        "POST", "/api/media/delete", {{"Authorization", m_ts->bearer()}, {"Content-Type", "application/json"}}, body);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, reply);
    // Only the "existing" row deletes a.txt; every other row must leave it in place.
    QCOMPARE(QFileInfo::exists(media() + "/IDEA/a.txt"), status != 200);
    // The config file in the data folder keeps its bytes whatever the row sent.
    QCOMPARE(readBytes(m_ts->server().dataDir() + "/murvelbox_config.json"), config);
    QCOMPARE(readBytes(outside.filePath("target.txt")), QByteArray("t"));
}

void TestMediaRoutes::ingest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    // Blanks around the url are accepted; with no job queue the reply still says queued but
    // carries a null job id.
    QTest::newRow("queued without a job queue") << QByteArray(R"({"url":" http://127.0.0.1/x ","idea":"IDEA"})") << 200
                                                << QByteArray(R"({"status":"queued","job_id":null})");
    QTest::newRow("no url") << QByteArray(R"({"idea":"IDEA"})") << 400 << QByteArray(R"({"error":"Missing url or idea"})");
    // An idea of only blanks counts as missing, the same as an absent one.
    QTest::newRow("blank idea") << QByteArray(R"({"url":"u","idea":"  "})") << 400
                                << QByteArray(R"({"error":"Missing url or idea"})");
    QTest::newRow("climbing idea") << QByteArray(R"({"url":"u","idea":"../../x"})") << 403
                                   << QByteArray(R"({"error":"Forbidden"})");
    QTest::newRow("url a number") << QByteArray(R"({"url":1,"idea":"IDEA"})") << 400
                                  << QByteArray(R"({"error":"Member \"url\" must be a string"})");
    // The checks of an upload, so nothing is queued that could only fail later.
    QTest::newRow("idea the media folder") << QByteArray(R"({"url":"u","idea":"."})") << 400
                                           << QByteArray(R"({"error":"Invalid idea"})");
    // "a/.." climbs back to the media folder and is refused for the same reason.
    QTest::newRow("idea climbing back") << QByteArray(R"({"url":"u","idea":"a/.."})") << 400
                                        << QByteArray(R"({"error":"Invalid idea"})");
    QTest::newRow("idea over-long") << QByteArray(R"({"url":"u","idea":")") + QByteArray(5000, 'i') + "\"}" << 400
                                    << QByteArray(R"({"error":"Invalid idea"})");
    // The whole idea is short enough, but one segment over 255 bytes is refused.
    QTest::newRow("idea segment over 255 bytes") << QByteArray(R"({"url":"u","idea":"A/)") + QByteArray(300, 'i') + "\"}"
                                                 << 400 << QByteArray(R"({"error":"Invalid idea"})");
}

void TestMediaRoutes::ingest()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    const HttpReply answer = m_ts->client().request(
        "POST", "/api/media/ingest", {{"Authorization", m_ts->bearer()}, {"Content-Type", "application/json"}}, body);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, reply);
    // No row, not even the queued one, creates anything in the media folder.
    QCOMPARE(QDir(media()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestMediaRoutes)
#include "test_media_routes.moc"
