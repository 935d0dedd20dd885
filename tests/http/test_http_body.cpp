// Request bodies read on demand: limits, 100-continue, draining, streaming to a file, back-pressure.
#include "http_test_server.h"
#include "support/test_http_client.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

using namespace murvel;
using namespace murvel::http;
using namespace murvel::test;

namespace {

// Limit for bodies read whole into memory at /upload. The "exactly at the limit" row sends this
// many bytes and must pass.
constexpr qint64 kSmallLimit = 64 * 1024;
// Limit for bodies streamed to a file at /to-file. The streamed too-large row exceeds it by 100
// KiB.
constexpr qint64 kFileLimit = 8 * 1024 * 1024;

// Holds a handler until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Counts handlers that reached the gate, so the test can wait until the request is parked
    // there before opening it.
    int reached = 0;
signals:
    void opened();
};

// Set by the gated tests. readAfterGate dereferences it, so /gate may only be requested while it
// points at a live Gate.
Gate *g_gate = nullptr;
// Counts body reads that ended in BodyReadError; init resets it before each test.
int g_readErrors = 0;

QByteArray randomBytes(qsizetype size, quint32 seed = 7)
{
    QRandomGenerator generator(seed);
    QList<quint32> words((size + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// The body in chunked framing, cycling through the given chunk sizes.
QByteArray chunked(const QByteArray &body, const QList<int> &sizes)
{
    QByteArray out;
    qsizetype pos = 0;
    for (int i = 0; pos < body.size(); ++i) {
        // The chunk size cycles through sizes and the last piece may be shorter: a 5 byte body
        // with sizes {2} gives chunks of 2, 2 and 1.
        const QByteArray piece = body.mid(pos, sizes[i % sizes.size()]);
        // Chunk sizes are written in hexadecimal, as chunked framing requires; 16 KiB is written
        // as 4000.
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        pos += piece.size();
    }
    // The zero-size chunk and the blank line end the body; an empty body yields only this.
    return out + "0\r\n\r\n";
}

QByteArray postHead(const QByteArray &target, const QByteArray &framing, const QByteArray &extra = {})
{
    // extra may hold several header lines joined by CRLF, as continueAndRefusal passes; only the
    // last line needs its terminator added here.
    const QByteArray extraLines = extra.isEmpty() ? QByteArray() : extra + "\r\n";
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + framing + "\r\n" + extraLines + "\r\n";
}

QByteArray lengthHeader(qint64 length)
{
    return "Content-Length: " + QByteArray::number(length);
}

const QByteArray kChunkedHeader = "Transfer-Encoding: chunked";

Response bodySummary(qint64 size, const QByteArray &hash)
{
    Json out = Json::object();
    out["size"] = size;
    out["sha1"] = hash.toStdString();
    return Response::json(out);
}

QCoro::Task<Response> readWhole(Request &request)
{
    // Fails when the body exceeds kSmallLimit; the tests expect the server to answer 413 in that
    // case.
    const QByteArray body = co_await request.readBody(kSmallLimit);
    co_return bodySummary(body.size(), sha1(body));
}

QCoro::Task<Response> readIntoFile(Request &request)
{
    QTemporaryFile file;
    if (!file.open())
        throw std::runtime_error("no temporary file");
    qint64 size = 0;
    try {
        size = co_await request.readBodyInto(&file, kFileLimit);
    } catch (const BodyReadError &) {
        ++g_readErrors;
        throw;
    }
    // Rewinds before hashing, because writing left the position at the end.
    file.seek(0);
    co_return bodySummary(size, sha1(file.readAll()));
}

QCoro::Task<Response> readAfterGate(Request &request)
{
    // Counted before suspending, so the test sees that the handler arrived before it asks for any
    // body.
    ++g_gate->reached;
    co_await qCoro(g_gate, &Gate::opened);
    QTemporaryFile file;
    if (!file.open())
        throw std::runtime_error("no temporary file");
    // A 1 GiB limit, so size never stops this read; only the gate's timing matters.
    const qint64 size = co_await request.readBodyInto(&file, 1024 * 1024 * 1024);
    co_return bodySummary(size, QByteArray());
}

QCoro::Task<Response> refuseOrRead(Request &request)
{
    // Refuses before touching the body, so with Expect: 100-continue no 100 may be sent.
    if (request.headers.value("Authorization") != "ok")
        co_return Response::unauthorized();
    co_return co_await readWhole(request);
}

std::shared_ptr<Router> makeRouter()
{
    auto router = std::make_shared<Router>();
    router->add("POST", QStringLiteral("/upload"), readWhole);
    router->add("POST", QStringLiteral("/to-file"), readIntoFile);
    router->add("POST", QStringLiteral("/gate"), readAfterGate);
    router->add("POST", QStringLiteral("/auth"), refuseOrRead);
    router->add("POST", QStringLiteral("/ignore"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, QByteArrayLiteral("ignored"));
    });
    router->add("GET", QStringLiteral("/hello"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, QByteArrayLiteral("hello"));
    });
    return router;
}

} // namespace

class HttpBodyTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_readErrors = 0;
    }

    void announcedLengthTooLarge_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("client waits for 100-continue") << QByteArray("Expect: 100-continue");
    }

    void announcedLengthTooLarge()
    {
        QFETCH(QByteArray, extra);
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // Only the headers: the refusal must come without any body byte.
        client.sendRaw(postHead("/upload", lengthHeader(10 * 1024 * 1024), extra));
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 413);
        QVERIFY(reply->json() == Json::parse(R"({"error": "Request body too large"})"));
        QCOMPARE(reply->header("Connection"), QByteArray("close"));
        QVERIFY(client.waitForDisconnected());
    }

    void chunkedBodyTooLarge_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("read whole") << QByteArray("/upload") << qsizetype(1024 * 1024);
        // Streaming to a file still stops once kFileLimit is passed, here by 100 KiB.
        QTest::newRow("streamed to a file") << QByteArray("/to-file") << qsizetype(kFileLimit + 100 * 1024);
    }

    void chunkedBodyTooLarge()
    {
        QFETCH(QByteArray, target);
        QFETCH(qsizetype, size);
        // The whole request, headers and 16 KiB chunks, is built before the server starts and sent
        // in one go.
        const QByteArray raw = postHead(target, kChunkedHeader) + chunked(randomBytes(size), {16 * 1024});
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(raw);
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 413);
        QCOMPARE(jsonString(reply->json(), "error"), QStringLiteral("Request body too large"));
        QVERIFY(client.waitForDisconnected());
    }

    void bodyWithinLimit_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunkedFraming");
        QTest::addColumn<int>("pieceSize"); // how the client hands the bytes over; 0 = all at once

        const QByteArray body = randomBytes(60000);
        QTest::newRow("length") << QByteArray("/upload") << body << false << 0;
        QTest::newRow("length in small pieces") << QByteArray("/upload") << body << false << 777;
        QTest::newRow("chunked") << QByteArray("/upload") << body << true << 0;
        QTest::newRow("chunked in small pieces") << QByteArray("/upload") << body << true << 333;
        QTest::newRow("empty") << QByteArray("/upload") << QByteArray() << false << 0;
        QTest::newRow("to file, length") << QByteArray("/to-file") << body << false << 0;
        // Exactly kSmallLimit bytes: the limit itself is allowed, and only more is refused.
        QTest::newRow("exactly at the limit") << QByteArray("/upload") << randomBytes(kSmallLimit) << true << 0;
    }

    void bodyWithinLimit()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, chunkedFraming);
        QFETCH(int, pieceSize);
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        const QByteArray raw = chunkedFraming
            ? postHead(target, kChunkedHeader) + chunked(body, {1, 100, 5000, 17})
            : postHead(target, lengthHeader(body.size())) + body;
        // A pieceSize of 0 sends everything in one write. 777 and 333 cut the bytes at fixed
        // sizes, so headers, chunk sizes and data are split across writes.
        QVERIFY(client.sendInPieces(raw, pieceSize));
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json().value("size", -1), body.size());
        QCOMPARE(jsonString(reply->json(), "sha1"), QString::fromLatin1(sha1(body)));
        // The connection is ready for the next request.
        client.sendRaw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto next = client.readReply();
        QVERIFY(next);
        QCOMPARE(next->body, QByteArray("hello"));
    }

    void continueOnlyWhenBodyIsAsked()
    {
        Gate gate;
        g_gate = &gate;
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(postHead("/gate", lengthHeader(5), "Expect: 100-continue"));
        // QTRY_COMPARE polls with the event loop running until the handler is parked on the gate.
        QTRY_COMPARE(gate.reached, 1);
        // 100 Continue goes out only when the handler reads the body, not when the headers arrive.
        QVERIFY(client.readAvailable(100).isEmpty()); // the handler has not asked yet
        emit gate.opened();
        // The interim 100 is read like a full reply before the body is sent.
        const auto interim = client.readReply();
        QVERIFY(interim);
        QCOMPARE(interim->status, 100);
        client.sendRaw("abcde");
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json().value("size", -1), 5);
        g_gate = nullptr;
    }

    void continueAndRefusal_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("refused before the body") << QByteArray("no") << 401;
        QTest::newRow("accepted") << QByteArray("ok") << 200;
    }

    void continueAndRefusal()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(postHead("/auth", lengthHeader(5), "Expect: 100-continue\r\nAuthorization: " + authorization));
        auto reply = client.readReply();
        QVERIFY(reply);
        // Only the accepted row gets 100 Continue and then sends the five body bytes.
        if (status == 200) {
            QCOMPARE(reply->status, 100);
            client.sendRaw("abcde");
            reply = client.readReply();
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
            QVERIFY(client.isConnected());
        } else {
            QCOMPARE(reply->status, status); // and no "100 Continue" before it
            // The client still holds its body and may or may not send it: the connection ends.
            QCOMPARE(reply->header("Connection"), QByteArray("close"));
            QVERIFY(client.waitForDisconnected());
        }
    }

    void unreadBody_data()
    {
        QTest::addColumn<bool>("chunkedFraming");
        QTest::addColumn<qsizetype>("bodySize");
        QTest::addColumn<qsizetype>("sentBeforeReply"); // body bytes sent with the headers
        QTest::addColumn<bool>("staysOpen");

        QTest::newRow("small remainder is drained") << false << qsizetype(3000) << qsizetype(3000) << true;
        QTest::newRow("body sent after the reply") << false << qsizetype(3000) << qsizetype(0) << true;
        // -1 on chunked rows, where sentBeforeReply is not used and the whole framed body is sent
        // up front.
        QTest::newRow("small chunked body is drained") << true << qsizetype(3000) << qsizetype(-1) << true;
        QTest::newRow("large remainder closes") << false << qsizetype(1024 * 1024) << qsizetype(100) << false;
        QTest::newRow("large chunked body closes") << true << qsizetype(300 * 1024) << qsizetype(-1) << false;
    }

    void unreadBody()
    {
        QFETCH(bool, chunkedFraming);
        QFETCH(qsizetype, bodySize);
        QFETCH(qsizetype, sentBeforeReply);
        QFETCH(bool, staysOpen);
        ServerLimits limits = shortLimits();
        // With a 16 KiB drain limit, 3000 unread bytes are drained and the connection is reused,
        // while 1 MiB or 300 KiB must make the server close it.
        limits.drainLimit = 16 * 1024;
        HttpTestServer server(makeRouter(), limits);
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());

        const QByteArray body = randomBytes(bodySize);
        if (chunkedFraming) {
            client.sendRaw(postHead("/ignore", kChunkedHeader) + chunked(body, {4096}));
        } else {
            // With sentBeforeReply at 0, body.left sends only the headers, and the rest follows
            // after the reply.
            client.sendRaw(postHead("/ignore", lengthHeader(bodySize)) + body.left(sentBeforeReply));
        }
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->body, QByteArray("ignored"));
        // Sends the rest of a length-framed body, which the server must skip before it reads the
        // next request.
        if (!chunkedFraming && staysOpen)
            client.sendRaw(body.mid(sentBeforeReply));
        if (!staysOpen) {
            QVERIFY(client.waitForDisconnected());
            return;
        }
        // A connection that stays open carries no Connection: close.
        QVERIFY(reply->header("Connection").isEmpty());
        client.sendRaw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto next = client.readReply();
        QVERIFY(next);
        QCOMPARE(next->body, QByteArray("hello"));
    }

    void readBodyIntoStreamsLargeChunkedBody()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        const QByteArray body = randomBytes(6 * 1024 * 1024, 11);
        client.sendRaw(postHead("/to-file", kChunkedHeader) + chunked(body, {65536, 1, 300000, 4095}));
        // The long wait allows for the 6 MiB body to travel and be hashed.
        const auto reply = client.readReply(60000);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json().value("size", -1), body.size());
        QCOMPARE(jsonString(reply->json(), "sha1"), QString::fromLatin1(sha1(body)));
    }

    void clientVanishesMidBody()
    {
        HttpTestServer server(makeRouter());
        {
            TestHttpClient client(server.port());
            QVERIFY(client.connectToServer());
            // Announces 4 MiB but sends only 100 KiB before closing, so the handler's read fails
            // partway.
            client.sendRaw(postHead("/to-file", lengthHeader(4 * 1024 * 1024)) + randomBytes(100 * 1024));
            QVERIFY(client.waitForBytesWritten());
            // Waits until the server holds the connection, so the close comes after it was
            // accepted.
            QTRY_COMPARE(server.server.connectionCount(), 1);
            client.close();
        }
        // Exactly one failed read is expected, and the server must still serve a new client
        // afterwards.
        QTRY_COMPARE(g_readErrors, 1);
        QTRY_COMPARE(server.server.connectionCount(), 0);
        TestHttpClient next(server.port());
        QCOMPARE(next.get("/hello").status, 200);
    }

    void stalledBodyTimesOut()
    {
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // Sends 1000 of the 1 MiB announced bytes and stops. The server is expected to drop the
        // connection within 5 seconds and count one read error.
        client.sendRaw(postHead("/to-file", lengthHeader(1024 * 1024)) + randomBytes(1000));
        QVERIFY(client.waitForDisconnected(5000));
        QTRY_COMPARE(g_readErrors, 1);
    }

    void unreadBodyPushesBackOnTheClient()
    {
        Gate gate;
        g_gate = &gate;
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // 32 MiB, far more than the socket buffers take, so most of it stays queued on the client
        // while the handler waits.
        const qsizetype size = 32 * 1024 * 1024;
        client.sendRaw(postHead("/gate", lengthHeader(size)) + QByteArray(size, 'x'));
        QTRY_COMPARE(gate.reached, 1);
        client.readAvailable(300); // give the server every chance to swallow the body
        // The server stopped reading, so most of the body is still on the client's side.
        QVERIFY2(client.bytesToWrite() > 0, "the server read the whole unrequested body");
        emit gate.opened();
        const auto reply = client.readReply(60000);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->json().value("size", qint64(-1)), qint64(size));
        g_gate = nullptr;
    }
};

QTEST_GUILESS_MAIN(HttpBodyTest)
#include "test_http_body.moc"
