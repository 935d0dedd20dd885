// Request ids: a create request repeated with the same "Idempotency-Key" (a client whose reply was
// lost) gets the first reply and creates nothing more, on every route that creates something; the
// store itself, driven directly: its scopes, its day, a refusal or failure that is not kept, and a
// repeat that arrives while the first is still being handled.
#include "server/request_ids.h"
#include "support/test_server.h"
#include "test_form_body.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace murvel;
using namespace murvel::test;

namespace {

// Counts plain files in a folder whose names match a wildcard pattern.
int filesIn(const QString &dir, const QString &pattern)
{
    return int(QDir(dir).entryList({pattern}, QDir::Files).size());
}

// Counts download jobs for one idea by reading the job list over HTTP.
int downloadJobsFor(TestServer &ts, const QString &idea)
{
    int count = 0;
    for (const Json &job : ts.get("/api/jobs").json()) {
        if (job.value("type", "") == "download" && qstr(job.value("idea", "")) == idea)
            ++count;
    }
    return count;
}

// One route that creates something: its request, and what shows how often it was created.
struct CreatingRoute
{
    const char *name;
    QByteArray target;
    QByteArray contentType;
    QByteArray body;
    // Returns how many things the route has created so far, read from the disk, the job list, the
    // sync queue or the console.
    std::function<int(TestServer &)> created;
};

const QList<CreatingRoute> &creatingRoutes()
{
    // Built once and shared by the data function and the tests, so row indices stay valid.
    static const QList<CreatingRoute> routes{
        {"new draft", "/api/drafts/new", "application/json", R"({"title": "Lost reply", "tags": "a"})",
         [](TestServer &ts) { return filesIn(ts.server().draftsDir(), QStringLiteral("LOST_REPLY*.md")); }},
        {"fragment to draft", "/api/clarification/to-draft", "application/json",
         R"({"original": "", "title": "Lost pitch", "tags": "", "pitch": "One line."})",
         [](TestServer &ts) { return filesIn(ts.server().draftsDir(), QStringLiteral("LOST_PITCH*.md")); }},
        {"ingest", "/api/media/ingest", "application/json", R"({"url": "http://127.0.0.1:9/clip.mp4", "idea": "INGESTED"})",
         [](TestServer &ts) { return downloadJobsFor(ts, QStringLiteral("INGESTED")); }},
        {"upload", "/api/media/upload", formContentType(),
         formBody({textField("idea", "UPLOADED"), fileField("note.txt", "spoken words")}),
         [](TestServer &ts) { return filesIn(ts.server().mediaDir() + QStringLiteral("/UPLOADED/original"), QStringLiteral("*")); }},
        {"sync capture", "/api/sync/capture", "application/json",
         R"({"entity_type": "draft", "entity_id": "CAPTURED.md", "action": "create", "metadata": {"content": "# Captured\n"}})",
         [](TestServer &ts) { return int(ts.get("/api/sync/queue").json().value("count", 0)); }},
        {"offline draft", "/api/sync/drafts/offline", "application/json",
         R"({"entity_id": "OFFLINE.md", "action": "create", "content": "# Offline\n"})",
         [](TestServer &ts) { return int(ts.console().filter(QStringLiteral("Offline draft saved: create OFFLINE.md")).size()); }},
    };
    return routes;
}

// A null key sends no header, while an empty but non-null key sends an empty header, which the
// malformed-id rows rely on.
HttpReply send(TestServer &ts, const CreatingRoute &route, const QByteArray &key)
{
    HeaderList headers{{"Authorization", ts.bearer()}, {"Content-Type", route.contentType}};
    if (!key.isNull())
        headers.append({"Idempotency-Key", key});
    return ts.client().request("POST", route.target, headers, route.body);
}

// A request as the store sees it: a credential and, unless null, an id.
http::Request requestWith(const QByteArray &key, const QByteArray &token = "owner-token")
{
    // Only the method and headers are set, since the store under test looks at those alone.
    http::Request request;
    request.method = "POST";
    request.headers.set("Authorization", "Bearer " + token);
    if (!key.isNull())
        request.headers.set("Idempotency-Key", key);
    return request;
}

// One request through the store, to its reply.
http::Response runOnce(RequestIds &ids, const QByteArray &key, const http::Handler &handler,
                       const QString &route = QStringLiteral("/api/drafts/new"), const QByteArray &token = "owner-token")
{
    http::Request request = requestWith(key, token);
    // Runs the event loop until the store's task finishes.
    return QCoro::waitFor(ids.once(request, route, handler));
}

QCoro::Task<http::Response> countedRun(int *runs, int status)
{
    ++*runs;
    // The reply carries the run number, so a replayed reply shows the number of the run that made
    // it.
    co_return http::Response::json(Json{{"run", *runs}}, status);
}

struct CountingHandler
{
    int runs = 0;
    // Read when the handler runs, not when handler() is called, so a test can change it between
    // runs.
    int status = 200;

    http::Handler handler()
    {
        // The lambda keeps a pointer to this counter, which must outlive every call to the
        // handler.
        return [this](http::Request &) { return countedRun(&runs, status); };
    }
};

// Holds a handler until open() is called.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

QCoro::Task<http::Response> heldRun(Gate *gate, int *runs, bool fail)
{
    // Counted before waiting, so a run shows up while it is still held at the gate.
    ++*runs;
    co_await qCoro(gate, &Gate::opened);
    if (fail)
        throw std::runtime_error("the disk is full");
    co_return http::Response::json(Json{{"run", *runs}});
}

// Runs a store call to its end, turning an escaping exception into status -1.
QCoro::Task<int> statusOf(QCoro::Task<http::Response> call)
{
    try {
        // An exception from the handler that passes through the store is caught here and becomes
        // -1.
        co_return (co_await std::move(call)).status;
    } catch (const std::exception &) {
        co_return -1;
    }
}

} // namespace

class TestRequestIds : public QObject
{
    Q_OBJECT

private slots:
    void repeatGetsTheFirstReply_data();
    void repeatGetsTheFirstReply();
    void withoutAnIdEveryRequestCreates();
    void malformedIdRefusedBeforeAnything_data();
    void malformedIdRefusedBeforeAnything();
    void keptAcrossARestartAndForgottenAfterADay();
    void idsAreKeptPerRouteAndCredential();
    void refusalIsNotKept();
    void repeatWhileTheFirstRunsWaitsForItsReply();
    void repeatAfterAFailedFirstRunsItself();
};

void TestRequestIds::repeatGetsTheFirstReply_data()
{
    QTest::addColumn<int>("index");
    // One row per creating route, named after it.
    for (int i = 0; i < creatingRoutes().size(); ++i)
        QTest::newRow(creatingRoutes()[i].name) << i;
}

void TestRequestIds::repeatGetsTheFirstReply()
{
    QFETCH(int, index);
    const CreatingRoute &route = creatingRoutes()[index];
    TestServer ts;
    const HttpReply first = send(ts, route, "capture-7f3a");
    // Prints the reply body if the first create fails.
    QVERIFY2(first.status == 200, first.body.constData());
    QCOMPARE(route.created(ts), 1);
    QVERIFY(!first.hasHeader("Idempotent-Replayed"));

    const HttpReply again = send(ts, route, "capture-7f3a");
    QCOMPARE(again.status, first.status);
    // The repeat gets the first body byte for byte, with the same content type, and creates
    // nothing more.
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.header("Content-Type"), first.header("Content-Type"));
    QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(route.created(ts), 1);

    // Another capture (another id) is created as usual.
    QCOMPARE(send(ts, route, "capture-other").status, 200);
    QCOMPARE(route.created(ts), 2);
}

void TestRequestIds::withoutAnIdEveryRequestCreates()
{
    TestServer ts;
    const CreatingRoute &route = creatingRoutes().first();
    const HttpReply first = send(ts, route, QByteArray());
    const HttpReply second = send(ts, route, QByteArray());
    // Without an id the second create gets a _1 suffix, and the store keeps nothing.
    QCOMPARE(first.json()["filename"], Json("LOST_REPLY.md"));
    QCOMPARE(second.json()["filename"], Json("LOST_REPLY_1.md"));
    QCOMPARE(ts.server().requestIds()->keptCount(), 0);
}

void TestRequestIds::malformedIdRefusedBeforeAnything_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("129 characters") << QByteArray(129, 'k');
    QTest::newRow("control character") << QByteArray("abc\tdef");
    // Bytes above the ASCII range are refused even though they form valid UTF-8.
    QTest::newRow("not ASCII") << QByteArray("cl\xc3\xa9");
}

void TestRequestIds::malformedIdRefusedBeforeAnything()
{
    QFETCH(QByteArray, key);
    TestServer ts;
    const HttpReply reply = send(ts, creatingRoutes().first(), key);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json()["error"], Json("Invalid Idempotency-Key: 1 to 128 printable ASCII characters"));
    // The refusal comes before the route runs, so nothing is created.
    QCOMPARE(creatingRoutes().first().created(ts), 0);
    // The longest id that is allowed works.
    QCOMPARE(send(ts, creatingRoutes().first(), QByteArray(128, '~')).status, 200);
}

void TestRequestIds::keptAcrossARestartAndForgottenAfterADay()
{
    // Shared between the test and the clock lambda, so moving it moves the store's time.
    auto now = std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    TestServer::Setup setup;
    setup.options.requestIdClock = [now] { return *now; };
    TestServer ts(setup);
    const CreatingRoute &route = creatingRoutes().first();
    const QByteArray firstBody = send(ts, route, "kept-a-day").body;

    // The kept reply lives on disk and survives the restart.
    ts.stopAndRestart();
    *now = now->addSecs(24 * 3600 - 1);
    QCOMPARE(send(ts, route, "kept-a-day").body, firstBody);
    QCOMPARE(route.created(ts), 1);

    *now = now->addSecs(2);
    const HttpReply later = send(ts, route, "kept-a-day");
    QCOMPARE(later.json()["filename"], Json("LOST_REPLY_1.md"));
    QCOMPARE(route.created(ts), 2);
    // The day-old reply is gone from the store, not only passed over.
    QCOMPARE(ts.server().requestIds()->keptCount(), 1);
}

void TestRequestIds::idsAreKeptPerRouteAndCredential()
{
    QTemporaryDir dir;
    // A store on its own database in a temporary folder, driven without a server.
    RequestIds ids(RequestIds::databasePath(dir.path()));
    CountingHandler counter;
    auto run = [&](const QString &route, const QByteArray &token) {
        return runOnce(ids, "same-id", counter.handler(), route, token).body;
    };
    const QByteArray first = run(QStringLiteral("/api/drafts/new"), "owner-token");
    QCOMPARE(run(QStringLiteral("/api/drafts/new"), "owner-token"), first);
    QCOMPARE(counter.runs, 1);
    // The same id on another route runs again.
    run(QStringLiteral("/api/media/ingest"), "owner-token");
    QCOMPARE(counter.runs, 2);
    // So does the same id with another credential, leaving three kept replies.
    run(QStringLiteral("/api/drafts/new"), "another-token");
    QCOMPARE(counter.runs, 3);
    QCOMPARE(ids.keptCount(), 3);
}

void TestRequestIds::refusalIsNotKept()
{
    QTemporaryDir dir;
    RequestIds ids(RequestIds::databasePath(dir.path()));
    CountingHandler counter;
    counter.status = 400;
    // A 400 reply is not kept, so a retry with the same id runs the handler again.
    QCOMPARE(runOnce(ids, "fix-and-retry", counter.handler()).status, 400);
    counter.status = 200;
    QCOMPARE(runOnce(ids, "fix-and-retry", counter.handler()).status, 200);
    QCOMPARE(counter.runs, 2);
    // Only the 200 reply is kept.
    QCOMPARE(ids.keptCount(), 1);
}

void TestRequestIds::repeatWhileTheFirstRunsWaitsForItsReply()
{
    QTemporaryDir dir;
    RequestIds ids(RequestIds::databasePath(dir.path()));
    Gate gate;
    int runs = 0;
    const http::Handler held = [&gate, &runs](http::Request &) { return heldRun(&gate, &runs, false); };
    http::Request first = requestWith("slow-upload");
    http::Request repeat = requestWith("slow-upload");
    // A QCoro task starts at once and runs to its first suspension, so the first call has entered
    // the handler and is waiting at the gate.
    auto firstReply = ids.once(first, QStringLiteral("/api/media/upload"), held);
    auto repeatReply = ids.once(repeat, QStringLiteral("/api/media/upload"), held);
    // Still one run: the repeat waits for the first instead of starting the handler itself.
    QCOMPARE(runs, 1);
    // Opening the gate resumes the first run; the repeat then gets its reply.
    gate.open();
    const http::Response a = QCoro::waitFor(std::move(firstReply));
    const http::Response b = QCoro::waitFor(std::move(repeatReply));
    QCOMPARE(runs, 1);
    QCOMPARE(b.status, 200);
    QCOMPARE(b.body, a.body);
    QCOMPARE(b.headers.value("Idempotent-Replayed"), QByteArray("true"));
}

void TestRequestIds::repeatAfterAFailedFirstRunsItself()
{
    QTemporaryDir dir;
    RequestIds ids(RequestIds::databasePath(dir.path()));
    Gate gate;
    int runs = 0;
    const http::Handler failing = [&gate, &runs](http::Request &) { return heldRun(&gate, &runs, true); };
    CountingHandler counter;
    http::Request first = requestWith("failed-first");
    http::Request repeat = requestWith("failed-first");
    // The first run throws once the gate opens, and the repeat, already waiting, is handed no
    // reply from it.
    auto firstStatus = statusOf(ids.once(first, QStringLiteral("/api/drafts/new"), failing));
    auto repeatStatus = statusOf(ids.once(repeat, QStringLiteral("/api/drafts/new"), counter.handler()));
    gate.open();
    QCOMPARE(QCoro::waitFor(std::move(firstStatus)), -1);
    // After the failure the repeat runs its own handler and succeeds.
    QCOMPARE(QCoro::waitFor(std::move(repeatStatus)), 200);
    // Each handler ran once: the failing one for the first request and the counting one for the
    // repeat.
    QCOMPARE(runs, 1);
    QCOMPARE(counter.runs, 1);
}

QTEST_GUILESS_MAIN(TestRequestIds)
#include "test_request_ids.moc"
