// Request parsing, keep-alive, pipelining, limits and time-outs over real TCP.
#include "http_test_server.h"
#include "support/test_http_client.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

using namespace murvel;
using namespace murvel::http;
using namespace murvel::test;

namespace {

// Counters bumped by slowReply before and after its wait. They are shared by every test in the
// file, so each test that reads them first sets both to zero and then polls them with QTRY_COMPARE
// to learn whether a handler began and whether it ran to its end.
int g_slowStarted = 0;
int g_slowFinished = 0;

// Builds a full request head with a Host header and no body; each entry in extraHeaders must end
// in "\r\n" because the final "\r\n" closes the head. rawRequest("GET", "/hello") gives "GET
// /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", and joining several results gives a pipelined
// batch.
QByteArray rawRequest(const QByteArray &method, const QByteArray &target, const QByteArray &extraHeaders = {},
                      const QByteArray &version = "HTTP/1.1")
{
    return method + ' ' + target + ' ' + version + "\r\nHost: localhost\r\n" + extraHeaders + "\r\n";
}

// Sleeps for the number of milliseconds named in the route; toInt yields 0 for a value that isn't
// a number, so "/slow/0" resumes on the next turn of the event loop and replies "slow 0".
QCoro::Task<Response> slowReply(Request &request)
{
    const int ms = request.params.value(QStringLiteral("ms")).toInt();
    ++g_slowStarted;
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    // Touches the request after the wait: it must still be alive even if the client left.
    const QByteArray body = "slow " + QByteArray::number(ms) + request.headers.value("Host").left(0);
    // Counted only after the request was read past the wait, so g_slowFinished reaching 1 shows
    // the request outlived whatever went away meanwhile.
    ++g_slowFinished;
    co_return Response::text(200, body);
}

// Reflects how the server split the target. has_q is reported apart from q so that "q=" (present
// but empty) can be told from a missing q, which both give an empty q.
QCoro::Task<Response> echoTarget(Request &request)
{
    Json out = Json::object();
    out["path"] = sstr(request.path);
    out["rest"] = sstr(request.params.value(QStringLiteral("rest")));
    out["q"] = sstr(request.queryValue(QStringLiteral("q")));
    out["has_q"] = request.hasQueryValue(QStringLiteral("q"));
    co_return Response::json(out);
}

// Each test builds a fresh router and server from these routes, so no handler state carries over
// except the globals above.
std::shared_ptr<Router> makeRouter()
{
    auto router = std::make_shared<Router>();
    router->add("GET", QStringLiteral("/hello"), [](Request &) -> QCoro::Task<Response> {
        co_return Response::text(200, QByteArrayLiteral("hello"));
    });
    router->add("GET", QStringLiteral("/slow/<ms>"), slowReply);
    router->add("GET", QStringLiteral("/count/<n>"), [](Request &request) -> QCoro::Task<Response> {
        co_return Response::text(200, request.params.value(QStringLiteral("n")).toUtf8());
    });
    // The unreachable co_return makes the lambda a coroutine, so the exception surfaces through
    // the returned task rather than out of the call that creates it.
    router->add("GET", QStringLiteral("/boom"), [](Request &) -> QCoro::Task<Response> {
        throw std::runtime_error("handler failed");
        co_return Response::text(200, QByteArrayLiteral("unreachable"));
    });
    // Throws a value that is not a std::exception, covering the catch-all path; handlerException
    // expects the same 500 reply as for /boom.
    router->add("GET", QStringLiteral("/boom-other"), [](Request &) -> QCoro::Task<Response> {
        throw 42;
        co_return Response::text(200, QByteArrayLiteral("unreachable"));
    });
    // Per the requestTarget data, this capture spans several segments: "/echo/a%2Fb/%2e%2e/c%20d"
    // yields rest "a%2Fb/%2e%2e/c%20d" with its slashes and encoding kept.
    router->add("GET", QStringLiteral("/echo/<rest|.+>"), echoTarget);
    return router;
}

// The next replies carry these bodies, in this order.
void expectBodies(TestHttpClient &client, const QByteArrayList &bodies)
{
    // QVERIFY2 and QCOMPARE return only from this helper on failure. The failure is still
    // recorded, but the calling test goes on running its next lines.
    for (const QByteArray &body : bodies) {
        const auto reply = client.readReply();
        QVERIFY2(reply, body.constData());
        QCOMPARE(reply->body, body);
    }
}

// TCP_NODELAY of each socket of this process that the server accepted on `port`.
QList<int> noDelayOfAcceptedSockets(quint16 port)
{
    // Works only where /proc/self/fd exists (Linux). Client and server share this process, so the
    // server's accepted socket is visible as one of its own descriptors. Entries that are not
    // sockets fail getsockname and are skipped.
    QList<int> found;
    // The entries are symbolic links to sockets and other objects, not regular files. QDir::System
    // makes such entries, including links with no real target, appear in the list.
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const int fd = entry.toInt();
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // The listening socket has no peer; the client's own socket has another local port.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != port || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        // Starts at -1 and is appended only when getsockopt succeeds. Any nonzero option value is
        // stored as 1, so the result compares against plain 0 and 1.
        int noDelay = -1;
        socklen_t size = sizeof noDelay;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0)
            found.append(noDelay ? 1 : 0);
    }
    return found;
}

} // namespace

// Every slot starts its own HttpTestServer on its own port with a fresh client. Tests depend on
// each other only through g_slowStarted and g_slowFinished.
class HttpProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    // A reply's last segment must not wait for the client's delayed acknowledgement on a kept-alive
    // connection.
    void acceptedSocketsSendWithoutDelay()
    {
        // The reply is read before the sockets are inspected, so the server has surely accepted
        // the connection by then.
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawRequest("GET", "/hello"));
        QVERIFY(client.readReply());
        // Comparing against a one-element list also asserts that exactly one accepted socket
        // exists on the port.
        QCOMPARE(noDelayOfAcceptedSockets(server.port()), QList<int>{1});
    }

    void headSendsHeadersOnly()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // Both requests go out in one write. Any body bytes sent after the HEAD reply would then
        // be parsed as the start of the GET reply and break its status or body.
        client.sendRaw(rawRequest("HEAD", "/hello") + rawRequest("GET", "/hello"));
        const auto head = client.readReply(10000, true);
        QVERIFY(head);
        QCOMPARE(head->status, 200);
        // Content-Length still announces the 5 bytes of "hello" that a GET would carry, even
        // though none are sent.
        QCOMPARE(head->header("Content-Length"), QByteArray("5"));
        // No body bytes may follow, or the next reply would be misread.
        const auto get = client.readReply();
        QVERIFY(get);
        QCOMPARE(get->status, 200);
        QCOMPARE(get->body, QByteArray("hello"));
    }

    void pipelinedRepliesKeepOrder()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // The first handler finishes last; its reply must still come first.
        client.sendRaw(rawRequest("GET", "/slow/150") + rawRequest("GET", "/slow/0") + rawRequest("GET", "/hello")
                       + rawRequest("GET", "/slow/20"));
        // The handlers complete in the order 0 ms, hello, 20 ms and 150 ms. The replies must still
        // follow the order of the requests.
        expectBodies(client, {"slow 150", "slow 0", "hello", "slow 20"});
        QVERIFY(client.isConnected());
    }

    void pipelineLimitDoesNotStall()
    {
        ServerLimits limits;
        // With at most two requests in flight, the 30 requests in one write can only all be
        // answered if the server resumes reading the buffered backlog as replies drain. A stall
        // makes expectBodies time out after the second body.
        limits.maxPipelined = 2;
        HttpTestServer server(makeRouter(), limits);
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        QByteArray batch;
        for (int i = 0; i < 30; ++i)
            batch += rawRequest("GET", "/count/" + QByteArray::number(i));
        client.sendRaw(batch);
        QByteArrayList bodies;
        for (int i = 0; i < 30; ++i)
            bodies << QByteArray::number(i);
        expectBodies(client, bodies);
    }

    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<QByteArray>("replyConnection");

        // An empty connection column means no Connection header is sent. An empty replyConnection
        // means the reply must carry no Connection header at all.
        QTest::newRow("HTTP/1.1 default") << QByteArray("HTTP/1.1") << QByteArray() << true << QByteArray();
        QTest::newRow("HTTP/1.1 close") << QByteArray("HTTP/1.1") << QByteArray("close") << false
                                        << QByteArray("close");
        QTest::newRow("HTTP/1.0 default") << QByteArray("HTTP/1.0") << QByteArray() << false
                                          << QByteArray("close");
        QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("HTTP/1.0") << QByteArray("keep-alive") << true
                                             << QByteArray("keep-alive");
    }

    void keepAlive()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, connection);
        QFETCH(bool, staysOpen);
        QFETCH(QByteArray, replyConnection);

        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        const QByteArray extra = connection.isEmpty() ? QByteArray() : "Connection: " + connection + "\r\n";
        // When the connection should stay open, a second round proves the same socket serves
        // another request. Otherwise only one round runs, because the server hangs up after the
        // first reply.
        for (int round = 0; round < (staysOpen ? 2 : 1); ++round) {
            client.sendRaw(rawRequest("GET", "/hello", extra, version));
            const auto reply = client.readReply();
            QVERIFY(reply);
            QCOMPARE(reply->body, QByteArray("hello"));
            // Lowered so that only the token matters and not its case.
            QCOMPARE(reply->header("Connection").toLower(), replyConnection);
        }
        if (!staysOpen)
            QVERIFY(client.waitForDisconnected());
        else
            QVERIFY(client.isConnected());
    }

    void requestArrivingByteByByte()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // The 50-byte filler lengthens the head and forces many partial reads. The second request
        // in the same stream checks that bytes after the first head are kept for the next request.
        const QByteArray raw = rawRequest("GET", "/hello", "X-Filler: " + QByteArray(50, 'f') + "\r\n")
            + rawRequest("GET", "/count/2");
        // A piece size of 1 sends the request one byte per write.
        QVERIFY(client.sendInPieces(raw, 1));
        expectBodies(client, {"hello", "2"});
    }

    void headerTooLarge_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("pieceSize");
        const QByteArray bigValue = rawRequest("GET", "/hello", "X-Big: " + QByteArray(20000, 'a') + "\r\n");
        QByteArray manyHeaders;
        // Each header is small, but together they make 10×8 + 90×9 + 900×10 + 1000×11 = 20890
        // bytes, so the limit is crossed by count and not by any single line.
        for (int i = 0; i < 2000; ++i)
            manyHeaders += "X-" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("one big value") << bigValue << 0;
        // Sent in 1000-byte pieces, so the limit must be detected on a head that grows over many
        // reads, not only on one that arrives whole.
        QTest::newRow("one big value in pieces") << bigValue << 1000;
        QTest::newRow("many small headers") << rawRequest("GET", "/hello", manyHeaders) << 0;
        QTest::newRow("long target") << rawRequest("GET", "/hello?x=" + QByteArray(20000, 'x')) << 0;
    }

    void headerTooLarge()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, pieceSize);
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // The result isn't checked because the server may refuse the head before the last piece is
        // written.
        client.sendInPieces(raw, pieceSize); // the server may hang up before the end
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 431);
        QCOMPARE(reply->body, QByteArray("Request Header Fields Too Large"));
        QCOMPARE(reply->header("Connection"), QByteArray("close"));
        QVERIFY(client.waitForDisconnected());
    }

    void headersJustUnderTheLimitPass()
    {
        ServerLimits limits;
        limits.maxHeaderBytes = 4096;
        HttpTestServer server(makeRouter(), limits);
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // The base head with an empty X-Pad is 21 + 17 + 9 + 2 = 49 bytes. The padding is 4096 −
        // 49 − 16 = 4031 bytes, so the full head is 4080 bytes, 16 under the limit.
        const QByteArray base = rawRequest("GET", "/hello", "X-Pad: \r\n");
        client.sendRaw(rawRequest("GET", "/hello", "X-Pad: " + QByteArray(4096 - base.size() - 16, 'p') + "\r\n"));
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }

    void malformedRequest_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // The number of 200 replies expected before the 400. Only the last row has one: its valid
        // first request must be answered before the junk after it is rejected.
        QTest::addColumn<int>("goodRepliesFirst");
        QTest::newRow("unknown method") << QByteArray("BLAH / HTTP/1.1\r\nHost: x\r\n\r\n") << 0;
        QTest::newRow("binary junk") << QByteArray("\x01\x02\x03\r\n\r\n") << 0;
        QTest::newRow("blank in target") << QByteArray("GET /a b HTTP/1.1\r\nHost: x\r\n\r\n") << 0;
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nBad Header\r\n\r\n") << 0;
        QTest::newRow("non-numeric length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n") << 0;
        // Two Content-Length headers that disagree, and in the next row a length together with
        // chunked encoding, must both be refused rather than one of them chosen.
        QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                     << 0;
        QTest::newRow("length and chunked")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 0;
        QTest::newRow("after a good request") << rawRequest("GET", "/hello") + "NOT HTTP AT ALL\r\n\r\n" << 1;
    }

    void malformedRequest()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, goodRepliesFirst);
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(raw);
        for (int i = 0; i < goodRepliesFirst; ++i) {
            const auto good = client.readReply();
            QVERIFY(good);
            QCOMPARE(good->status, 200);
        }
        const auto reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        QCOMPARE(reply->body, QByteArray("Bad Request"));
        // After a 400 the server must also close the connection, because the rest of the stream
        // can no longer be framed.
        QVERIFY(client.waitForDisconnected());
    }

    void slowHeadersTimeOut()
    {
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        // The head stops in the middle of a header line, so it never completes. The server must
        // hang up within 5 s without sending any reply bytes.
        client.sendRaw("GET /hello HTTP/1.1\r\nHost: loc");
        QVERIFY(client.waitForDisconnected(5000));
        QVERIFY(client.readAvailable(0).isEmpty());
    }

    void idleKeepAliveConnectionTimesOut()
    {
        HttpTestServer server(makeRouter(), shortLimits());
        TestHttpClient client(server.port());
        // get opens the connection itself. The test then waits with the connection idle until the
        // server closes it and removes it from its count.
        QCOMPARE(client.get("/hello").status, 200);
        QVERIFY(client.isConnected());
        QVERIFY(client.waitForDisconnected(5000));
        QTRY_COMPARE(server.server.connectionCount(), 0);
    }

    void busyRequestIsNotTimedOut()
    {
        HttpTestServer server(makeRouter(), shortLimits()); // time-outs of 300 ms
        TestHttpClient client(server.port());
        // 700 ms is longer than the 300 ms time-outs, so the connection must not be dropped while
        // its handler is still busy.
        const HttpReply reply = client.get("/slow/700");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("slow 700"));
    }

    void handlerException_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("std::exception") << QByteArray("/boom");
        QTest::newRow("anything else") << QByteArray("/boom-other");
    }

    void handlerException()
    {
        QFETCH(QByteArray, target);
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const HttpReply reply = client.get(target);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("Internal Server Error"));
        QVERIFY(reply.header("Content-Type").startsWith("text/plain"));
        // Even the error reply must carry plain-text content and no CORS header, and the
        // connection must stay usable for a following request.
        QVERIFY(!reply.hasHeader("Access-Control-Allow-Origin"));
        QVERIFY(client.isConnected());
        QCOMPARE(client.get("/hello").body, QByteArray("hello"));
    }

    void requestTarget_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("q");
        QTest::addColumn<bool>("hasQ");

        // The path keeps its percent-encoding and loses its leading slash. The query value is
        // decoded, with '+' read as a space, while in the next row "%2B" becomes a literal '+'.
        QTest::newRow("encoding kept in path") << QByteArray("/echo/a%2Fb/%2e%2e/c%20d?q=a+b%26c") << "echo/a%2Fb/%2e%2e/c%20d"
                                               << "a%2Fb/%2e%2e/c%20d" << "a b&c" << true;
        QTest::newRow("utf-8 query") << QByteArray("/echo/x?q=%E2%9C%93&z=1") << "echo/x" << "x"
                                     << QString::fromUtf8("\u2713") << true;
        QTest::newRow("encoded plus") << QByteArray("/echo/x?q=1%2B1") << "echo/x" << "x" << "1+1" << true;
        QTest::newRow("empty value") << QByteArray("/echo/x?q=") << "echo/x" << "x" << "" << true;
        QTest::newRow("absent") << QByteArray("/echo/x?other=1") << "echo/x" << "x" << "" << false;
        // In absolute form the scheme and host are dropped before routing, leaving the same path
        // as an origin-form target.
        QTest::newRow("absolute form") << QByteArray("http://localhost/echo/abs?q=1") << "echo/abs" << "abs"
                                       << "1" << true;
    }

    void requestTarget()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, path);
        QFETCH(QString, rest);
        QFETCH(QString, q);
        QFETCH(bool, hasQ);
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        const Json reply = client.get(target).json();
        QCOMPARE(jsonString(reply, "path"), path);
        QCOMPARE(jsonString(reply, "rest"), rest);
        QCOMPARE(jsonString(reply, "q"), q);
        // The default passed to value is the opposite of the expected flag, so a reply missing
        // has_q fails the compare.
        QCOMPARE(reply.value("has_q", !hasQ), hasQ);
    }

    void closeStopsListeningOnly()
    {
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QCOMPARE(client.get("/hello").status, 200);
        const quint16 port = server.port();
        // Closing stops new connections only. The connection already open keeps being served,
        // while a new connect attempt must fail within 2 s.
        server.server.close();
        QVERIFY(!server.server.isListening());
        QCOMPARE(client.get("/hello").body, QByteArray("hello")); // the open connection carries on
        TestHttpClient late(port);
        QVERIFY(!late.connectToServer(2000));
    }

    void serverDestroyedWhileHandlerRuns()
    {
        g_slowStarted = g_slowFinished = 0;
        auto server = std::make_unique<HttpTestServer>(makeRouter());
        TestHttpClient client(server->port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawRequest("GET", "/slow/50"));
        // Waits until the handler is suspended in its sleep before destroying the server, so the
        // handler is really mid-flight when the server goes.
        QTRY_COMPARE(g_slowStarted, 1);
        server.reset();
        QVERIFY(client.waitForDisconnected());
        QTRY_COMPARE(g_slowFinished, 1); // finished against a request that outlived its connection
    }

    void clientLeavesWhileHandlerRuns()
    {
        g_slowStarted = g_slowFinished = 0;
        HttpTestServer server(makeRouter());
        TestHttpClient client(server.port());
        QVERIFY(client.connectToServer());
        client.sendRaw(rawRequest("GET", "/slow/50"));
        QTRY_COMPARE(g_slowStarted, 1);
        // The client leaves while the handler sleeps. The server must drop the connection, let the
        // handler finish, and still accept new clients afterwards.
        client.close();
        QTRY_COMPARE(server.server.connectionCount(), 0);
        QTRY_COMPARE(g_slowFinished, 1);
        TestHttpClient next(server.port());
        QCOMPARE(next.get("/hello").status, 200);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(HttpProtocolTest)
#include "test_http_protocol.moc"
