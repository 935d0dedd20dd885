// The API client: request rules, status and reply handling, the connection monitor, the
// connection test and the event stream, against a loopback fake and the real server.
#include "client/api_client.h"
#include "client_test_support.h"
#include "fake_http_server.h"
#include "support/test_server.h"

#include <QSignalSpy>
#include <QtTest>

using namespace murvel;
using namespace murvel::client;
using namespace murvel::test;

namespace {
// Builds a complete JSON reply, which the fake sends with a Content-Length before closing the
// connection.
FakeReply jsonReply(int status, const QByteArray &body) { return FakeReply{status, body, "application/json", false, {}}; }
} // namespace

// Drives ApiClient against FakeHttpServer, whose recorded requests let each test check the exact
// method, target, headers and body that were sent; two tests use TestServer instead of the fake.
class TestApiClient : public QObject
{
    Q_OBJECT

private slots:
    void headersOnEveryRequest();
    void postBodies();
    void statusRules_data();
    void statusRules();
    void replyShapes();
    void baseUrlIsUsedAsTyped();
    void timeoutsAndRefusedConnections();
    void destroyingTheClientEndsWhatIsInFlight();
    void monitorAnnouncesOnlyChanges();
    void connectionTestAgainstTheRealServer();
    void eventStreamLineRules();
    void eventStreamReportsAFailureOnce();
    void eventStreamOfTheRealServer();
};

// With an empty token no authorization header is sent. Once the token is set, each request carries
// it as a Bearer value, and content-type application/json is sent even on GETs.
void TestApiClient::headersOnEveryRequest()
{
    FakeHttpServer fake([](const SeenRequest &) { return jsonReply(200, "[]"); });
    ApiClient api;
    api.configure(fake.baseUrl(), QString());
    QVERIFY(!waitOutcome(api.getDrafts()).failed());
    QCOMPARE(fake.requests()[0].method, QByteArray("GET"));
    QCOMPARE(fake.requests()[0].headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(!fake.requests()[0].headers.contains("authorization"));

    // std::nullopt leaves the base URL as it was, so only the token changes, as the next
    // comparison confirms.
    api.configure(std::nullopt, QStringLiteral("tok-1"));
    QCOMPARE(api.baseUrl(), fake.baseUrl());
    QVERIFY(!waitOutcome(api.getJobs()).failed());
    QCOMPARE(fake.requests()[1].target, QByteArray("/api/jobs"));
    QCOMPARE(fake.requests()[1].headers.value("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(fake.requests()[1].headers.value("content-type"), QByteArray("application/json"));
}

void TestApiClient::postBodies()
{
    FakeHttpServer fake([](const SeenRequest &) { return jsonReply(200, "{\"status\":\"ok\"}"); });
    ApiClient api;
    api.configure(fake.baseUrl(), QStringLiteral("t"));
    waitOutcome(api.createDraft(QStringLiteral("Idée"), QStringLiteral("a, b")));
    waitOutcome(api.saveDraft(QStringLiteral("A.md"), QStringLiteral("text")));
    waitOutcome(api.deleteDraft(QStringLiteral("A.md")));
    // The expected body has filename B.md first, then impact and effort, so the filename inside
    // the Json is the one sent, not the first argument.
    waitOutcome(api.scoreDraft(QStringLiteral("A.md"), Json{{"impact", 4}, {"filename", "B.md"}, {"effort", 2}}));
    waitOutcome(api.ingest(QStringLiteral("http://x/v"), QStringLiteral("IDEA")));
    waitOutcome(api.retryJob(42));

    // The targets arrive in call order because each waitOutcome finishes one request before the
    // next one starts; retryJob puts the id in the path and sends an empty object.
    const QList<QByteArray> targets{"/api/drafts/new", "/api/drafts/save", "/api/drafts/delete", "/api/drafts/score",
                                    "/api/media/ingest", "/api/jobs/42/retry"};
    QCOMPARE(fake.targets(), targets);
    const QList<QByteArray> bodies{R"({"title":"Idée","tags":"a, b"})", R"({"filename":"A.md","content":"text"})",
                                   R"({"filename":"A.md"})", R"({"filename":"B.md","impact":4,"effort":2})",
                                   R"({"url":"http://x/v","idea":"IDEA"})", "{}"};
    for (int i = 0; i < bodies.size(); ++i) {
        QCOMPARE(fake.requests()[i].method, QByteArray("POST"));
        QCOMPARE(fake.requests()[i].body, bodies[i]);
        QCOMPARE(fake.requests()[i].headers.value("content-type"), QByteArray("application/json"));
    }
}

// Each row is one reply paired with the exact error text the client must throw for it. 401 gets a
// fixed message. Every other status in these rows, 201 and 302 included, gets "API error N: "
// followed by the body decoded in the charset its content type names.
void TestApiClient::statusRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("error");
    QTest::newRow("401") << 401 << QByteArray(R"({"error":"Unauthorized"})") << QByteArray("application/json")
                         << QStringLiteral("Unauthorized — check your auth token");
    QTest::newRow("500") << 500 << QByteArray("boom") << QByteArray("text/plain") << QStringLiteral("API error 500: boom");
    QTest::newRow("201 even though the server acted") << 201 << QByteArray("{}") << QByteArray("application/json")
                                                      << QStringLiteral("API error 201: {}");
    QTest::newRow("redirect not followed") << 302 << QByteArray() << QByteArray("text/plain")
                                           << QStringLiteral("API error 302: ");
    QTest::newRow("body in its charset") << 400 << QByteArray("caf\xe9") << QByteArray("text/plain; charset=ISO-8859-1")
                                         << QStringLiteral("API error 400: café");
}

// A POST and a GET go through the same rule, so both must throw the same error.
void TestApiClient::statusRules()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, error);
    FakeHttpServer fake([&](const SeenRequest &) { return FakeReply{status, body, contentType, false, {}}; });
    ApiClient api;
    api.configure(fake.baseUrl(), QStringLiteral("t"));
    QCOMPARE(waitOutcome(api.ingest(QStringLiteral("u"), QStringLiteral("i"))).error, error);
    QCOMPARE(waitOutcome(api.getStats()).error, error);
}

// Each call expects its own top-level shape. getDrafts yields an empty array for an object reply,
// getStats and saveDraft fail with a type error on an array, getJobs passes an array through, and
// text that cannot be parsed fails with FormatException.
void TestApiClient::replyShapes()
{
    QByteArray reply;
    // reply is captured by reference, so assigning it between calls changes the next answer.
    FakeHttpServer fake([&](const SeenRequest &) { return jsonReply(200, reply); });
    ApiClient api;
    api.configure(fake.baseUrl(), QStringLiteral("t"));

    reply = R"({"drafts":[1]})";
    const Outcome drafts = waitOutcome(api.getDrafts());
    QVERIFY(!drafts.failed());
    QCOMPARE(drafts.value, Json::array());

    reply = "[1,2]";
    QVERIFY(waitOutcome(api.getStats()).error.startsWith(QStringLiteral("type error")));
    QVERIFY(waitOutcome(api.saveDraft(QStringLiteral("A.md"), QString())).error.startsWith(QStringLiteral("type error")));
    QCOMPARE(waitOutcome(api.getJobs()).value, (Json::array({1, 2})));

    reply = "{not json";
    QVERIFY(waitOutcome(api.getDrafts()).error.startsWith(QStringLiteral("FormatException")));
}

void TestApiClient::baseUrlIsUsedAsTyped()
{
    FakeHttpServer fake([](const SeenRequest &) { return jsonReply(200, "{}"); });
    ApiClient api;
    // Before configure is called, the client already holds a default base URL.
    QCOMPARE(api.baseUrl(), QStringLiteral("http://127.0.0.1:8004"));
    // The trailing slash shows that the stored URL is not normalised.
    api.configure(fake.baseUrl() + QLatin1Char('/'), std::nullopt);
    QCOMPARE(api.baseUrl(), fake.baseUrl() + QLatin1Char('/')); // kept as typed
    QVERIFY(!waitOutcome(api.getStats()).failed());
    // The client appends "/api/stats" unchanged; Qt's HTTP layer merges the empty path segment
    // on the wire, so the request still reaches the route.
    QCOMPARE(fake.requests()[0].target, QByteArray("/api/stats"));
}

void TestApiClient::timeoutsAndRefusedConnections()
{
    FakeHttpServer fake([](const SeenRequest &) { return FakeReply{200, {}, {}, true, {}}; });
    ApiClient api;
    // All three limits are 100 ms, so a read, a write and the connection test each time out
    // quickly against a reply the fake holds forever.
    api.setTimeouts({100, 100, 100});
    api.configure(fake.baseUrl(), QStringLiteral("t"));
    QVERIFY(waitOutcome(api.getDrafts()).error.contains(QStringLiteral("timed out after 100 ms")));
    QVERIFY(waitOutcome(api.createDraft(QStringLiteral("x"), QString())).error.contains(QStringLiteral("timed out")));
    QVERIFY(waitOutcome(api.testConnection()).error.contains(QStringLiteral("timed out")));

    // Listening and then closing yields a port that was free a moment ago and now has no listener,
    // so a connection to it is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    api.configure(QStringLiteral("http://127.0.0.1:%1").arg(port), std::nullopt);
    const Outcome refused = waitOutcome(api.getStats());
    QVERIFY(refused.failed());
    QVERIFY2(refused.error.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(refused.error));
}

void TestApiClient::destroyingTheClientEndsWhatIsInFlight()
{
    // The server never answers: the client goes away with a request and a ping outstanding.
    FakeHttpServer fake([](const SeenRequest &) { return FakeReply{200, {}, {}, true, {}}; });
    auto api = std::make_unique<ApiClient>();
    api->configure(fake.baseUrl(), QStringLiteral("t"));
    api->startConnectionMonitor();
    QCoro::Task<Outcome> pending = outcomeOf(api->getDrafts());
    // Destroying the client is the only thing that can end the pending task, because the server
    // never answers.
    api.reset();
    // The request fails instead of waiting forever (its frame would leak) or resuming into the
    // destroyed client later.
    const Outcome outcome = QCoro::waitFor(std::move(pending));
    QVERIFY(outcome.failed());
    // Delivers the deleteLater calls queued during teardown, so those objects are freed before the
    // test returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void TestApiClient::monitorAnnouncesOnlyChanges()
{
    int pingStatus = 200;
    FakeHttpServer fake([&](const SeenRequest &r) {
        return r.target == "/api/ping" ? jsonReply(pingStatus, R"({"status":"ok","name":"Murvelbox","version":"3.0.7"})")
                                       : jsonReply(200, R"({"mode":"server"})");
    });
    ApiClient api;
    api.configure(fake.baseUrl(), QStringLiteral("t"));
    // A 30 ms interval lets the monitor run many rounds within QTRY's default wait.
    api.setMonitorInterval(30);
    QSignalSpy status(&api, &ApiClient::statusChanged);

    api.startConnectionMonitor();
    // Several requests have been seen by now, yet only the first change, to connected, was
    // announced.
    QTRY_VERIFY(fake.requests().size() >= 3);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status[0][0].value<ConnectionStatus>(), ConnectionStatus::connected);
    QVERIFY(api.isOnline());

    // The connection test always announces, even when already connected.
    QVERIFY(!waitOutcome(api.testConnection()).failed());
    QCOMPARE(status.count(), 2);

    pingStatus = 401; // the monitor counts every other code as offline
    QTRY_COMPARE(status.count(), 3);
    QCOMPARE(status[2][0].value<ConnectionStatus>(), ConnectionStatus::disconnected);
    // Two more requests with no new signal show that the monitor stays quiet while the status
    // remains disconnected.
    const qsizetype seen = fake.requests().size();
    QTRY_VERIFY(fake.requests().size() >= seen + 2);
    QCOMPARE(status.count(), 3);
    // The connection test reports the ping's status code itself, not the 401 message that ordinary
    // requests throw.
    QCOMPARE(waitOutcome(api.testConnection()).error, QStringLiteral("Server returned 401"));

    api.stopConnectionMonitor();
    QVERIFY(!api.isMonitorRunning());
}

void TestApiClient::connectionTestAgainstTheRealServer()
{
    TestServer server;
    ApiClient api;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    api.configure(base, server.token());
    const Outcome good = waitOutcome(api.testConnection());
    QVERIFY2(!good.failed(), qPrintable(good.error));
    QCOMPARE(good.value["name"], "Murvelbox");
    QVERIFY(good.value.contains("version"));

    // A wrong token passes the ping, which needs none, but fails the test.
    api.configure(std::nullopt, QStringLiteral("wrong"));
    QCOMPARE(waitOutcome(api.testConnection()).error, QStringLiteral("Unauthorized — check your auth token"));
    // An empty token fails the same way as a wrong one.
    api.configure(std::nullopt, QString());
    QCOMPARE(waitOutcome(api.testConnection()).error, QStringLiteral("Unauthorized — check your auth token"));
}

void TestApiClient::eventStreamLineRules()
{
    // The chunks split lines and events at awkward points: a comment line, data without a space
    // after the colon, array data, data that is not JSON, CRLF and lone CR endings, event and id
    // fields, an object cut across two chunks, two data lines with no blank line between them, and
    // a last line with no newline at all.
    const QList<QByteArray> chunks{": keepalive\n\n",
                                   "data:{\"event\":\"no space\"}\n",
                                   "data: [1,2]\n",
                                   "data: not json\n",
                                   "data: {\"event\":\"one\",\"job_id\":1}\r\n",
                                   "event: enqueued\rdata: {\"event\":\"two\"}\r",
                                   "\nid: 4\ndata: {\"event\":",
                                   "\"three\"}\n\ndata: {\"event\":\"four\"}\ndata: {\"event\":\"five\"}\n",
                                   "data: {\"event\":\"last\"}"};
    FakeHttpServer fake([&](const SeenRequest &) { return FakeReply{200, {}, "text/event-stream", false, chunks}; });
    ApiClient api;
    api.configure(fake.baseUrl(), QStringLiteral("tok"));
    std::unique_ptr<ClientEventStream> stream(api.eventStream());
    QSignalSpy events(stream.get(), &ClientEventStream::received);
    QSignalSpy failed(stream.get(), &ClientEventStream::failed);
    QSignalSpy finished(stream.get(), &ClientEventStream::finished);
    // The fake closes the connection after the last chunk, which must end the stream with exactly
    // one finished signal.
    QTRY_COMPARE(finished.count(), 1);

    QStringList names;
    for (const auto &e : events)
        names << jsonString(e[0].value<Json>(), "event");
    // Only the listed objects are delivered, one per data line. The array, the unparsable line and
    // the line without a space after data: do not appear, and the unterminated last line is still
    // delivered when the stream closes.
    QCOMPARE(names, (QStringList{"one", "two", "three", "four", "five", "last"}));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(fake.requests()[0].target, QByteArray("/api/events"));
    QCOMPARE(fake.requests()[0].headers.value("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(fake.requests()[0].headers.value("content-type"), QByteArray("application/json"));
}

// A refused connection must raise failed exactly once, followed by finished, and leave the stream
// closed.
void TestApiClient::eventStreamReportsAFailureOnce()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    ApiClient api;
    api.configure(QStringLiteral("http://127.0.0.1:%1").arg(port), std::nullopt);
    std::unique_ptr<ClientEventStream> stream(api.eventStream());
    QSignalSpy failed(stream.get(), &ClientEventStream::failed);
    QSignalSpy finished(stream.get(), &ClientEventStream::finished);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 1);
    QVERIFY(stream->isClosed());
}

void TestApiClient::eventStreamOfTheRealServer()
{
    TestServer server;
    ApiClient api;
    api.configure(QStringLiteral("http://127.0.0.1:%1").arg(server.port()), server.token());
    std::unique_ptr<ClientEventStream> stream(api.eventStream());
    QSignalSpy events(stream.get(), &ClientEventStream::received);
    // The stream's listener is registered some time after the connection opens: jobs are made
    // until one is announced.
    QTRY_VERIFY(server.server().connectionCount() >= 1);
    QList<Json> jobIds;
    // Up to 40 ingests, each followed by a wait of up to 250 ms; the loop stops at the first event
    // received.
    for (int i = 0; i < 40 && events.isEmpty(); ++i) {
        const Outcome ingest = waitOutcome(api.ingest(QStringLiteral("http://127.0.0.1:9/clip.mp4"), QStringLiteral("STREAM_TEST")));
        QVERIFY2(!ingest.failed(), qPrintable(ingest.error));
        // Each job_id is kept so the first event can be matched to one of the jobs created here.
        jobIds << ingest.value["job_id"];
        events.wait(250);
    }
    QVERIFY(!events.isEmpty());
    const Json first = events[0][0].value<Json>();
    QCOMPARE(first["event"], "enqueued");
    QVERIFY(jobIds.contains(first["job_id"]));
    // The stream is ended explicitly rather than left to its destructor.
    stream->cancel();
}

QTEST_GUILESS_MAIN(TestApiClient)
#include "test_api_client.moc"
