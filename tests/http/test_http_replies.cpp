// Replies on the wire: gzip, file bodies with ranges, large files, event streams.
#include "gunzip.h"
#include "http/byte_range.h"
#include "http/mime_types.h"
#include "http_test_server.h"
#include "support/test_http_client.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace murvel;
using namespace murvel::http;
using namespace murvel::test;

namespace {

// The file /file serves, set by useFile. It is read on each request, so whatever the current test
// wrote is what gets served.
QString g_filePath;
// Weak so the test never keeps the last /events stream alive itself. An expired value means the
// handler hasn't run yet or the stream was released.
std::weak_ptr<EventStream> g_stream;
// Counts cancelled signals from streams; init resets it before each test.
int g_cancelled = 0;

// 300 repetitive lines of 31 to 33 bytes, 9790 bytes in all. They compress well, so the gzip tests
// can demand a body smaller than the plain one.
QByteArray bigText()
{
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "idea number " + QByteArray::number(i) + " is worth keeping\n";
    return text;
}

// Seed 3 makes the bytes the same on every run. The word count rounds up, so for 1001 bytes 251
// words (1004 bytes) are filled and the first 1001 are kept.
QByteArray fileBytes(qsizetype size)
{
    QRandomGenerator generator(3);
    QList<quint32> words((size + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

// True only when the file opened and every byte was written. QFile closes the file when it goes
// out of scope on return.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Comparing hex digests keeps a failure report short instead of printing 20 MiB bodies.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray rawGet(const QByteArray &target, const QByteArray &extra = {}, const QByteArray &method = "GET",
                  const QByteArray &version = "HTTP/1.1")
{
    return method + ' ' + target + ' ' + version + "\r\nHost: localhost\r\n" + extra + "\r\n";
}

// The size is taken at request time and passed together with the raw Range header value. The type
// comes from the file name, and clip.mp4 gives the video/mp4 that fileRanges expects.
QCoro::Task<Response> serveFile(Request &request)
{
    const qint64 size = QFileInfo(g_filePath).size();
    co_return fileRangeResponse(g_filePath, size, request.headers.value("Range"), mimeTypeForFileName(g_filePath));
}

QCoro::Task<Response> openStream(Request &)
{
    auto stream = std::make_shared<EventStream>();
    // Using the stream as the connection's context ties the lambda's life to the stream.
    QObject::connect(stream.get(), &EventStream::cancelled, stream.get(), [] { ++g_cancelled; });
    // Queued before the response is returned, so a client sees this event right after the headers
    // without any further send.
    stream->send("data: hello\n\n");
    g_stream = stream;
    Response response;
    response.headers.set("Content-Type", "text/event-stream");
    response.headers.set("Cache-Control", "no-cache");
    response.headers.set("Connection", "keep-alive");
    // The response holds shared ownership of the stream, while g_stream only observes it.
    response.stream = stream;
    co_return response;
}

std::shared_ptr<Router> makeRouter()
{
    auto router = std::make_shared<Router>();
    router->add("GET", QStringLiteral("/text-big"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, bigText());
    });
    router->add("GET", QStringLiteral("/text-small"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, bigText().left(100));
    });
    router->add("GET", QStringLiteral("/json-big"), [](Request &) -> QCoro::Task<Response> {
        Json list = Json::array();
        for (int i = 0; i < 200; ++i)
            list.push_back({{"id", i}, {"title", "an idea"}});
        co_return Response::json(list);
    });
    router->add("GET", QStringLiteral("/png-big"), [](Request &) -> QCoro::Task<Response> {
        // Text content labelled image/png, so any refusal to compress must come from the media
        // type and not from the bytes.
        co_return Response::text(200, bigText(), QByteArrayLiteral("image/png"));
    });
    router->add("GET", QStringLiteral("/no-compress"), [](Request &) -> QCoro::Task<Response> {
        Response r = Response::text(200, bigText());
        r.allowCompression = false;
        co_return r;
    });
    router->add("GET", QStringLiteral("/file"), serveFile);
    router->add("GET", QStringLiteral("/missing-file"), [](Request &) -> QCoro::Task<Response> {
        Response r;
        // A file body whose path doesn't exist; vanishedFileGives500 expects a 500 reply and a
        // connection that stays usable.
        r.file = FileBody{QStringLiteral("/nonexistent/murvel-test-file"), 0, 10};
        co_return r;
    });
    router->add("GET", QStringLiteral("/events"), openStream);
    return router;
}

} // namespace

class HttpRepliesTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so clip.mp4 is removed once all tests have run.
    QTemporaryDir m_dir;
    // The bytes last written by useFile, kept to check bodies and ranges.
    QByteArray m_fileContent;

    // Rewrites the same clip.mp4 on every call. A failed QVERIFY here returns only from this
    // helper.
    void useFile(const QByteArray &content)
    {
        m_fileContent = content;
        g_filePath = m_dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(writeFile(g_filePath, content));
    }

    // Reads until `needle` has arrived; everything read so far is returned.
    static QByteArray readUntil(TestHttpClient &client, const QByteArray &needle, QByteArray &seen)
    {
        // At most 500 rounds. The loop stops early once needle has arrived or the connection has
        // closed. seen keeps growing across calls unless the caller clears it.
        for (int i = 0; i < 500 && !seen.contains(needle) && client.isConnected(); ++i)
            seen += client.readAvailable(10);
        return seen;
    }

private slots:
    // QTest runs this before every test slot, so no stream or count from an earlier test leaks in.
    void init()
    {
        g_cancelled = 0;
        g_stream.reset();
    }

    void gzip_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("serverCompression");
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<bool>("gzipped");
        QTest::addColumn<bool>("vary");

        // Vary names Accept-Encoding whenever the reply could have been compressed, even when the
        // client refused or didn't ask. It is absent when compression was never possible: server
        // switch off, body too small, media type, handler opt-out or file body.
        QTest::newRow("accepted") << QByteArray("/text-big") << true << QByteArray("gzip, deflate") << true << true;
        QTest::newRow("json accepted") << QByteArray("/json-big") << true << QByteArray("gzip") << true << true;
        QTest::newRow("refused with q=0") << QByteArray("/text-big") << true << QByteArray("gzip;q=0") << false
                                          << true;
        QTest::newRow("not asked for") << QByteArray("/text-big") << true << QByteArray() << false << true;
        QTest::newRow("server switch off") << QByteArray("/text-big") << false << QByteArray("gzip") << false
                                           << false;
        QTest::newRow("too small") << QByteArray("/text-small") << true << QByteArray("gzip") << false << false;
        QTest::newRow("media type") << QByteArray("/png-big") << true << QByteArray("gzip") << false << false;
        QTest::newRow("handler opts out") << QByteArray("/no-compress") << true << QByteArray("gzip") << false
                                          << false;
        QTest::newRow("file body") << QByteArray("/file") << true << QByteArray("gzip") << false << false;
    }

    void gzip()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, serverCompression);
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(bool, gzipped);
        QFETCH(bool, vary);
        // Only the file-body row reads this file, but writing it every time keeps that row's /file
        // route backed by a real file.
        useFile(bigText());
        HttpTestServer server(makeRouter());
        server.server.setCompressionEnabled(serverCompression);
        TestHttpClient client(server.port());
        // A plain request first gives the reference body that a gzipped reply must decode back to.
        const HttpReply plain = client.get(target);
        QCOMPARE(plain.status, 200);

        const HttpReply reply = client.get(target, {{"Accept-Encoding", acceptEncoding}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Encoding"), gzipped ? QByteArray("gzip") : QByteArray());
        QCOMPARE(reply.header("Vary").contains("Accept-Encoding"), vary);
        // Content-Length must count the bytes actually sent, which for a gzipped reply is the
        // compressed size.
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(reply.body.size()));
        QCOMPARE(gzipped ? gunzip(reply.body) : reply.body, plain.body);
        if (gzipped)
            QVERIFY(reply.body.size() < plain.body.size());
    }

    void headAnnouncesTheCompressedLength()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HttpReply get = client.get("/text-big", {{"Accept-Encoding", "gzip"}});
        const HttpReply head = client.request("HEAD", "/text-big", {{"Accept-Encoding", "gzip"}});
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QCOMPARE(head.header("Content-Encoding"), QByteArray("gzip"));
        // The HEAD must announce the same compressed length that the GET actually carried.
        QCOMPARE(head.header("Content-Length"), QByteArray::number(get.body.size()));
        QCOMPARE(client.get("/text-small").status, 200); // nothing stray was sent after the head
    }

    void fileRanges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QByteArray>("contentRange");

        QTest::newRow("no range") << QByteArray() << 200 << 0ll << 1000ll << QByteArray();
        QTest::newRow("first hundred") << QByteArray("bytes=0-99") << 206 << 0ll << 100ll
                                       << QByteArray("bytes 0-99/1000");
        QTest::newRow("open end") << QByteArray("bytes=100-") << 206 << 100ll << 900ll
                                  << QByteArray("bytes 100-999/1000");
        // As the expected status and length show, the suffix form isn't honoured: the whole file
        // comes back with 200, as for an unknown unit in the last row.
        QTest::newRow("suffix form") << QByteArray("bytes=-500") << 200 << 0ll << 1000ll << QByteArray();
        QTest::newRow("end past size") << QByteArray("bytes=900-5000") << 206 << 900ll << 100ll
                                       << QByteArray("bytes 900-999/1000");
        QTest::newRow("start past size") << QByteArray("bytes=1000-") << 416 << 0ll << -1ll
                                         << QByteArray("bytes */1000");
        QTest::newRow("garbage") << QByteArray("pages=1") << 200 << 0ll << 1000ll << QByteArray();
    }

    void fileRanges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, start);
        QFETCH(qint64, length);
        QFETCH(QByteArray, contentRange);
        // Every row uses a 1000-byte file, which is the size in each expected Content-Range.
        useFile(fileBytes(1000));
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HttpReply reply = client.get("/file", range.isEmpty() ? HeaderList() : HeaderList{{"Range", range}});
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Range"), contentRange);
        QCOMPARE(reply.header("Accept-Ranges"), QByteArray("bytes"));
        if (length >= 0) {
            QCOMPARE(reply.header("Content-Type"), QByteArray("video/mp4"));
            QCOMPARE(reply.header("Content-Length"), QByteArray::number(length));
            QCOMPARE(reply.body, m_fileContent.mid(start, length));
        }
        QCOMPARE(client.get("/file", {{"Range", "bytes=0-0"}}).body, m_fileContent.left(1)); // still usable
    }

    void vanishedFileGives500()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HttpReply reply = client.get("/missing-file");
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("Internal Server Error"));
        QCOMPARE(client.get("/text-small").status, 200);
    }

    void largeFileArrivesIntact()
    {
        useFile(fileBytes(20 * 1024 * 1024));
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        // The 20 MiB body is 20971520 bytes, so this request gets a 60 s wait. The HEAD and the
        // 5-byte range after it run on the same connection.
        const HttpReply reply = client.request("GET", "/file", {}, {}, 60000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body.size(), m_fileContent.size());
        QCOMPARE(sha1(reply.body), sha1(m_fileContent));

        const HttpReply head = client.request("HEAD", "/file");
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("Content-Length"), QByteArray::number(m_fileContent.size()));
        QVERIFY(head.body.isEmpty());
        QCOMPARE(client.get("/file", {{"Range", "bytes=5-9"}}).body, m_fileContent.mid(5, 5));
    }

    void fileShrinkingMidReplyEndsTheConnection()
    {
        useFile(fileBytes(20 * 1024 * 1024));
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawGet("/file"));
        QByteArray seen;
        // Reads only up to the end of the head, so most of the body is still unsent when the file
        // is truncated.
        readUntil(client, "\r\n\r\n", seen);
        QVERIFY(seen.contains("Content-Length: 20971520"));
        QFile file(g_filePath);
        QVERIFY(file.resize(1024));
        // The announced length can no longer be met: the connection ends instead of lying.
        QVERIFY(client.waitForDisconnected(10000));
    }

    void clientThatStopsReadingIsDropped()
    {
        useFile(fileBytes(20 * 1024 * 1024));
        HttpTestServer server(makeRouter(), shortLimits());
        QTcpSocket socket;
        // A 1024-byte read buffer stops the socket taking data after a little. The server's send
        // time-out from shortLimits must then drop the connection within 10 s.
        socket.setReadBufferSize(1024); // takes a little, then nothing more
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(rawGet("/file"));
        // Waiting for a count of 1 first shows the connection was registered before it is expected
        // to vanish.
        QTRY_COMPARE(server.server.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.server.connectionCount(), 0, 10000);
    }

    void eventStreamDeliversAndNoticesTheClientLeaving()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // Gzip is offered, but the stream must be sent chunked, with no Content-Encoding and no
        // Content-Length.
        client.sendRaw(rawGet("/events", "Accept-Encoding: gzip\r\n"));
        QByteArray seen;
        readUntil(client, "data: hello\n\n", seen);
        QVERIFY(seen.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(seen.contains("Content-Type: text/event-stream\r\n"));
        QVERIFY(seen.contains("Transfer-Encoding: chunked\r\n"));
        QVERIFY(!seen.contains("Content-Encoding"));
        QVERIFY(!seen.contains("Content-Length"));
        QVERIFY(seen.contains("data: hello\n\n"));

        const auto stream = g_stream.lock();
        QVERIFY(stream);
        stream->send("data: second\n\n");
        seen.clear();
        readUntil(client, "data: second\n\n", seen);
        // "data: second\n\n" is 14 bytes, so its chunk size line is "e" in hex.
        QCOMPARE(seen, QByteArray("e\r\ndata: second\n\n\r\n"));

        QCOMPARE(g_cancelled, 0);
        client.close();
        // Closing from the client side must emit cancelled, leave the stream closed and remove the
        // connection.
        QTRY_COMPARE(g_cancelled, 1);
        QVERIFY(!stream->isOpen());
        QTRY_COMPARE(server.server.connectionCount(), 0);
    }

    void eventStreamClosedByTheServer_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("chunkedFraming");
        QTest::newRow("HTTP/1.1 chunks") << QByteArray("HTTP/1.1") << true;
        // HTTP/1.0 has no chunked encoding, so the body is delimited only by the server closing
        // the connection.
        QTest::newRow("HTTP/1.0 until close") << QByteArray("HTTP/1.0") << false;
    }

    void eventStreamClosedByTheServer()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, chunkedFraming);
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawGet("/events", {}, "GET", version));
        // The handler runs asynchronously, so the test waits until g_stream has been set.
        QTRY_VERIFY(!g_stream.expired());
        const auto stream = g_stream.lock();
        stream->send("data: bye\n\n");
        stream->close();
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->body, QByteArray("data: hello\n\ndata: bye\n\n"));
        QCOMPARE(reply->header("Transfer-Encoding") == "chunked", chunkedFraming);
        QVERIFY(client.waitForDisconnected()); // a connection is not reused after a stream
    }

    void headOfAnEventStream()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HttpReply head = client.request("HEAD", "/events");
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("Content-Type"), QByteArray("text/event-stream"));
        // After a HEAD nothing of the stream will be sent, so it must be cancelled, and the
        // connection must still serve the next request.
        QTRY_COMPARE(g_cancelled, 1); // nobody will read it
        QCOMPARE(client.get("/text-small").status, 200);
    }

    void destroyingTheServerCancelsStreams()
    {
        auto server = std::make_unique<HttpTestServer>(makeRouter());
        TestHttpClient client(server->port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawGet("/events"));
        QByteArray seen;
        readUntil(client, "data: hello", seen);
        QVERIFY(!g_stream.expired());
        server.reset();
        // A plain QCOMPARE rather than QTRY, because cancellation must already have happened while
        // the server was being destroyed.
        QCOMPARE(g_cancelled, 1);
        QVERIFY(client.waitForDisconnected());
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include that follows is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(HttpRepliesTest)
#include "test_http_replies.moc"
