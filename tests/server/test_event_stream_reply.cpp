// The event-stream reply: framing, the keepalive comment on its period, headers, and the
// producer seeing the client go away.
#include "../http/http_test_server.h"
#include "server/event_stream_reply.h"
#include "support/test_http_client.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {
// Route handler that hands the stream it creates back through slot, so the test can push events
// once the request has arrived; the pointed-to slot must outlive the request.
QCoro::Task<http::Response> streamRoute(std::shared_ptr<http::EventStream> *slot, http::Request &)
{
    *slot = std::make_shared<http::EventStream>();
    // The second argument, 50, is the keepalive period; the test waits for at least one keepalive
    // comment after the event it sends.
    co_return eventStreamReply(*slot, 50);
}
} // namespace

class TestEventStreamReply : public QObject
{
    Q_OBJECT

private slots:
    void framesEventsAndKeepalives();
};

void TestEventStreamReply::framesEventsAndKeepalives()
{
    std::shared_ptr<http::EventStream> stream;
    auto router = std::make_shared<http::Router>();
    router->add("GET", "/events", [&stream](http::Request &r) { return streamRoute(&stream, r); });
    HttpTestServer server(router);

    TestHttpClient client(server.port());
    QVERIFY(client.connectToServer());
    // Asks for gzip so the check below can show that the event stream is still sent without
    // compression.
    client.sendRaw("GET /events HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n");
    // The stream exists only once the route has run, so sending any earlier would dereference a
    // null pointer.
    QTRY_VERIFY(stream != nullptr);
    stream->send(sseFrame(Json{{"event", "enqueued"}, {"job_id", 7}}));

    QByteArray received;
    // Reads are appended on every retry, so the checks below see all bytes received up to the
    // first keepalive.
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAvailable(20)).contains(": keepalive\n\n"), 5000);
    QVERIFY(received.startsWith("HTTP/1.1 200"));
    QVERIFY(received.contains("Content-Type: text/event-stream"));
    QVERIFY(received.contains("Cache-Control: no-cache"));
    QVERIFY(!received.contains("Content-Encoding"));
    QVERIFY(received.contains("data: {\"event\":\"enqueued\",\"job_id\":7}\n\n"));
    QVERIFY(received.indexOf("data: ") < received.indexOf(": keepalive"));

    QSignalSpy cancelled(stream.get(), &http::EventStream::cancelled);
    client.close();
    // Dropping the connection must raise cancelled exactly once.
    QTRY_COMPARE(cancelled.count(), 1);
}

QTEST_GUILESS_MAIN(TestEventStreamReply)
#include "test_event_stream_reply.moc"
