// The sync engine: replay of the queue, failures, dead actions, the create-then-save retry, cycles
// with the server down, and the whole offline road against the real server.
#include "client/durable_file.h"
#include "client/edit_review.h"
#include "client/sync_engine.h"
#include "client_test_support.h"
#include "common/atomic_file.h"
#include "common/console.h"
#include "fake_http_server.h"
#include "support/test_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::client;
using namespace murvel::test;

namespace {
// Only the type and payload are set here; every other field keeps its default, and `enqueue` hands
// back the key it stores the action under, which the dead-action test compares later.
PendingAction actionOf(const char *type, Json payload)
{
    PendingAction action;
    action.type = QLatin1String(type);
    action.payload = std::move(payload);
    return action;
}

// A capture as the capture screen queues it; the body keeps the title as its heading.
PendingAction captureOf(const QString &title, const QString &body = QStringLiteral("body text"))
{
    // An empty body gives empty content rather than a lone heading, so `captureOf("No body", "")`
    // replays as a bare title-and-tags create with no save after it, while `captureOf("Once")`
    // gives "# Once\n\nbody text".
    const QString content = body.isEmpty() ? QString() : QStringLiteral("# ") + title + QStringLiteral("\n\n") + body;
    return actionOf("createDraft", Json{{"title", sstr(title)}, {"tags", "t"}, {"content", sstr(content)}});
}

// A 200 reply with a JSON content type; the last two fields stay false and empty throughout this
// file.
FakeReply ok(const QByteArray &body) { return FakeReply{200, body, "application/json", false, {}}; }

// A fake server whose ping and mode answer, lists are empty, and the other routes follow `routes`.
FakeHttpServer::Handler serverWith(std::function<std::optional<FakeReply>(const SeenRequest &)> routes)
{
    // Test routes are asked first and an empty function is skipped. Any unmatched non-GET answers
    // with NEW_IDEA.md, so every create and save names that file, and the fill step then fetches
    // its template below.
    return [routes](const SeenRequest &r) -> FakeReply {
        if (auto reply = routes ? routes(r) : std::nullopt)
            return *reply;
        if (r.target == "/api/ping")
            return ok(R"({"status":"ok","name":"Murvelbox","version":"3.0.7"})");
        if (r.target == "/api/stats")
            return ok(R"({"total_drafts":1})");
        // The template a fill is placed into; replaysEveryTypeInKeyOrder hashes exactly this text
        // for the expected base_hash.
        if (r.method == "GET" && r.target == "/api/drafts/NEW_IDEA.md")
            return ok(R"({"filename":"NEW_IDEA.md","content":"# New idea\n**Tags:** t\n\n## The Pitch\n"})");
        if (r.method == "GET")
            return ok("[]");
        return ok(R"({"status":"ok","filename":"NEW_IDEA.md"})");
    };
}

// Port 0 lets the system pick a free port. The probe closes when it goes out of scope, so nothing
// listens there afterwards and a connection to it is refused, which serves as a server that is
// down.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A real server on a fixed port and token over one data folder, so it can be stopped and started
// again with its data.
class RestartableServer
{
public:
    // The port is picked once, so the client can be configured before the first start and every
    // restart keeps the same URL.
    RestartableServer() : m_port(freePort()) {}
    void start()
    {
        TestServer::Setup setup;
        // Port, token and data folder are overridden. The QTemporaryDir outlives each TestServer,
        // so a restarted server finds the drafts written before it stopped.
        setup.editConfig = [this](Json &config) {
            config["server"]["port"] = m_port;
            config["server"]["auth_token"] = sstr(token());
            config["data_dir"] = sstr(m_data.path());
        };
        m_server = std::make_unique<TestServer>(setup);
    }
    // Stopping destroys the server; `server()` and the helpers below dereference it, so they may
    // only be used between start and stop.
    void stop() { m_server.reset(); }
    TestServer &server() { return *m_server; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    static QString token() { return QStringLiteral("restartable-test-token-0123456789abcdefghijk"); }
    // The titles of the server's drafts.
    QString draftContent(const QString &filename)
    {
        // Fetches one draft by its percent-encoded file name and returns only its "content" field.
        return jsonString(m_server->get("/api/drafts/" + QUrl::toPercentEncoding(filename)).json(), "content");
    }
    // A draft made and saved with `content` through the server's routes; its file name.
    QString seedDraft(const QString &title, const QString &content)
    {
        // The new route only makes the draft from its template; the save then replaces that text,
        // so a later edit can be based on exactly `content`.
        const QString filename = jsonString(m_server->postJson("/api/drafts/new", Json{{"title", sstr(title)}, {"tags", ""}}).json(), "filename");
        m_server->postJson("/api/drafts/save", Json{{"filename", sstr(filename)}, {"content", sstr(content)}});
        return filename;
    }
    QStringList draftTitles()
    {
        QStringList titles;
        for (const Json &d : m_server->get("/api/drafts").json())
            titles << jsonString(d, "title");
        // Sorted so comparisons do not depend on the order the server lists drafts in.
        titles.sort();
        return titles;
    }

private:
    quint16 m_port;
    QTemporaryDir m_data;
    std::unique_ptr<TestServer> m_server;
};
} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replaysEveryTypeInKeyOrder();
    void failuresAreCountedAndDeadActionsKept();
    void unauthorizedReplaysDoNotCount();
    void creationIsNotRepeatedWhenOnlyTheSaveFailed();
    void badPayloadFailsTheReplay();
    void cycleWithTheServerDown();
    void overlappingTicksAreSkipped();
    void timerRunsCyclesOnItsPeriod();
    void offlineCaptureIsDeliveredOnceAfterRestart();
    void serverKilledDuringAFlush();
    void deliveredActionsLeaveTheQueueInGroups();
    void queuedEditMeetsTheServersVersion_data();
    void queuedEditMeetsTheServersVersion();
    void captureReplayedAfterALostReplyMakesOneDraft_data();
    void captureReplayedAfterALostReplyMakesOneDraft();
    void createSentTwiceWithOneIdMakesOneDraft();

private:
    // Returns the task without waiting, so a test can start a cycle and run another tick while it
    // is in flight; `runCycle` blocks until the cycle ends.
    QCoro::Task<void> cycle() { return m_engine->runSync(); }
    void runCycle() { QCoro::waitFor(m_engine->runSync()); }
    void connectTo(const QString &baseUrl, const QString &token = QStringLiteral("tok"))
    {
        // Tests against the fake server keep the default token; tests against RestartableServer
        // pass its fixed token.
        m_api->configure(baseUrl, token);
    }

    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<SyncEngine> m_engine;
    QStringList m_console;
};

void TestSyncEngine::init()
{
    m_docs = std::make_unique<QTemporaryDir>();
    m_api = std::make_unique<ApiClient>();
    // Each of the three timeouts gets the same short value, keeping cycles against a refused or
    // killed server quick.
    m_api->setTimeouts({2000, 2000, 2000});
    m_store = std::make_unique<LocalStore>();
    m_store->init(m_docs->path());
    // The engine holds references to the client and the store, so it is built after them and
    // destroyed before them.
    m_engine = std::make_unique<SyncEngine>(*m_api, *m_store);
    m_console.clear();
    // Console lines are collected so tests can compare the exact messages a cycle logs.
    setConsoleSink([this](const QString &line) { m_console << line; });
}

void TestSyncEngine::cleanup()
{
    // Unhooks the sink first so no line reaches the test object during teardown, then destroys the
    // engine before what it refers to, and the folder last because the store's files live in it.
    setConsoleSink({});
    m_engine.reset();
    m_api.reset();
    m_store.reset();
    m_docs.reset();
}

void TestSyncEngine::replaysEveryTypeInKeyOrder()
{
    FakeHttpServer fake(serverWith({}));
    connectTo(fake.baseUrl());
    // Replay follows key order, which here is enqueue order. The unknown "mystery" type sends no
    // request, logs nothing and is not pending afterwards.
    m_store->enqueue(actionOf("ingest", Json{{"url", "http://v/1"}, {"idea", "IDEA"}}));
    m_store->enqueue(captureOf(QStringLiteral("No body"), QString()));
    m_store->enqueue(captureOf(QStringLiteral("With body")));
    // A null content is sent as an empty string.
    m_store->enqueue(actionOf("saveDraft", Json{{"filename", "A.md"}, {"content", nullptr}}));
    m_store->enqueue(actionOf("deleteDraft", Json{{"filename", "B.md"}}));
    // Scores are spread into the top level of the body, as {"filename":"C.md","impact":3}; D.md,
    // with no scores, sends only its file name.
    m_store->enqueue(actionOf("scoreDraft", Json{{"filename", "C.md"}, {"scores", {{"impact", 3}}}}));
    m_store->enqueue(actionOf("scoreDraft", Json{{"filename", "D.md"}}));
    m_store->enqueue(actionOf("mystery", Json::object()));
    QSignalSpy states(m_engine.get(), &SyncEngine::stateChanged);

    runCycle();

    // Index by index: ping and mode for the handshake, ingest, the bare create, the create with a
    // body, the template fetch, the fill save, the A.md save, the delete, two scores, then the
    // refresh of drafts, stats and jobs.
    const QList<QByteArray> targets{"/api/ping", "/api/mode", "/api/media/ingest", "/api/drafts/new", "/api/drafts/new",
                                    "/api/drafts/NEW_IDEA.md", "/api/drafts/save", "/api/drafts/save", "/api/drafts/delete", "/api/drafts/score",
                                    "/api/drafts/score", "/api/drafts", "/api/stats", "/api/jobs"};
    QCOMPARE(fake.targets(), targets);
    const auto &seen = fake.requests();
    // Built outside the comparisons: moc reads "//" inside a macro argument as a comment.
    // The fill is saved against the new draft's text it was placed in.
    const QByteArray fill = R"({"filename":"NEW_IDEA.md","content":"# New idea\n**Tags:** t\n\n# With body\n\nbody text\n\n## The Pitch\n","base_hash":")"
                            + ApiClient::contentVersion(QStringLiteral("# New idea\n**Tags:** t\n\n## The Pitch\n")).toLatin1() + "\"}";
    const QMap<int, QByteArray> bodies{{2, R"({"url":"http://v/1","idea":"IDEA"})"},
                                       {3, R"({"title":"No body","tags":"t"})"},
                                       {6, fill},
                                       {7, R"({"filename":"A.md","content":""})"},
                                       {9, R"({"filename":"C.md","impact":3})"},
                                       {10, R"({"filename":"D.md"})"}};
    for (auto it = bodies.begin(); it != bodies.end(); ++it)
        QCOMPARE(seen[it.key()].body, it.value());
    // Every creation carries a request id of its own; other requests none.
    QSet<QByteArray> ids;
    // Requests 2, 3 and 4 are the ingest and the two creates; each needs its own non-empty id,
    // while the fill save at index 6 carries none.
    for (int creation : {2, 3, 4})
        ids.insert(seen[creation].headers.value("idempotency-key"));
    QCOMPARE(ids.size(), 3);
    QVERIFY(!ids.contains(QByteArray()));
    QVERIFY(!seen[6].headers.contains("idempotency-key"));
    QCOMPARE(m_store->pendingCount(), 0);
    // Stats come from the fake's /api/stats reply; the empty draft list still counts as a cache.
    QCOMPARE(m_store->getCachedStats()["total_drafts"], 1);
    QVERIFY(m_store->hasCachedDrafts());
    // One cycle emits exactly two state changes: syncing when it begins, synced when it ends.
    QCOMPARE(states.count(), 2);
    QCOMPARE(states[0][0].value<SyncState>(), SyncState::syncing);
    QCOMPARE(states[1][0].value<SyncState>(), SyncState::synced);
    QVERIFY(m_console.isEmpty());
}

void TestSyncEngine::failuresAreCountedAndDeadActionsKept()
{
    FakeHttpServer fake(serverWith([](const SeenRequest &r) -> std::optional<FakeReply> {
        if (r.target == "/api/media/ingest")
            return FakeReply{500, "boom", "text/plain", false, {}};
        return std::nullopt;
    }));
    connectTo(fake.baseUrl());
    // The key is kept to check that the dead action is the same entry, not a copy under a new key.
    const QString failing = m_store->enqueue(actionOf("ingest", Json{{"url", "u"}, {"idea", "i"}}));
    m_store->enqueue(captureOf(QStringLiteral("Later one")));

    runCycle();
    // One failure does not stop the flush: the later capture got through.
    QCOMPARE(m_store->pendingCount(), 1);
    // A failed action still ends the cycle as synced, with a line for the failure and a summary.
    QCOMPARE(m_engine->state(), SyncState::synced);
    QCOMPARE(m_console, (QStringList{QStringLiteral("[--] Sync queue: ingest failed (attempt 1/5): API error 500: boom"),
                                     QStringLiteral("[--] Sync queue flush: 1 action(s) failed, will retry on next cycle")}));
    // Cycles two to five take the fail count to 5, the limit shown in "attempt 1/5".
    for (int i = 2; i <= 5; ++i)
        runCycle();
    auto pending = m_store->getPendingActions();
    QCOMPARE(pending[0].failCount, 5);
    QCOMPARE(pending[0].lastError.value(), QStringLiteral("API error 500: boom"));

    m_console.clear();
    // Only the sixth cycle's requests are counted: the action at its limit is not sent again but
    // moved to the dead list with its key and payload.
    const qsizetype before = fake.requests().size();
    runCycle();
    QCOMPARE(fake.targets().mid(before).count("/api/media/ingest"), 0);
    QCOMPARE(m_console, QStringList{QStringLiteral("[!!] Dead-lettered action removed: ingest (failed 5x, last error: "
                                                   "API error 500: boom); kept with the dead actions")});
    QCOMPARE(m_store->pendingCount(), 0);
    const auto dead = m_store->getDeadActions();
    QCOMPARE(int(dead.size()), 1);
    QCOMPARE(dead[0].key.value(), failing);
    QCOMPARE(jsonString(dead[0].payload, "url"), QStringLiteral("u"));
}

void TestSyncEngine::unauthorizedReplaysDoNotCount()
{
    FakeHttpServer fake(serverWith([](const SeenRequest &r) -> std::optional<FakeReply> {
        if (r.target == "/api/media/ingest")
            return FakeReply{401, R"({"error":"Unauthorized"})", "application/json", false, {}};
        return std::nullopt;
    }));
    connectTo(fake.baseUrl());
    m_store->enqueue(actionOf("ingest", Json{{"url", "u"}, {"idea", "i"}}));
    // A 401 is sent on every cycle but never counted, so after seven cycles the action is still
    // pending with a count of 0, where a 500 would have been dead after five.
    for (int i = 0; i < 7; ++i)
        runCycle();
    const auto pending = m_store->getPendingActions();
    QCOMPARE(int(pending.size()), 1);
    QCOMPARE(pending[0].failCount, 0);
    QCOMPARE(pending[0].lastError.value(), QStringLiteral("Unauthorized — check your auth token"));
    QCOMPARE(m_store->deadCount(), 0);
    QCOMPARE(fake.targets().count("/api/media/ingest"), 7);
    QVERIFY(m_console.contains(QStringLiteral(
        "[--] Sync queue: ingest failed (waiting for a valid token): Unauthorized — check your auth token")));
}

void TestSyncEngine::creationIsNotRepeatedWhenOnlyTheSaveFailed()
{
    int saves = 0;
    FakeHttpServer fake(serverWith([&saves](const SeenRequest &r) -> std::optional<FakeReply> {
        // The counter only advances for save requests, so only the first save fails and the create
        // before it succeeds.
        if (r.target == "/api/drafts/save" && ++saves == 1)
            return FakeReply{500, "disk full", "text/plain", false, {}};
        return std::nullopt;
    }));
    connectTo(fake.baseUrl());
    m_store->enqueue(captureOf(QStringLiteral("Once")));

    runCycle();
    auto pending = m_store->getPendingActions();
    QCOMPARE(int(pending.size()), 1);
    // With the draft already made, the queued capture is rewritten as a fill of the file the
    // create returned, keeping the capture's text and one counted failure, so the next cycle only
    // saves.
    QCOMPARE(pending[0].type, QStringLiteral("fillDraft"));
    QCOMPARE(pending[0].payload, (Json{{"filename", "NEW_IDEA.md"}, {"content", "# Once\n\nbody text"}}));
    QCOMPARE(pending[0].failCount, 1);

    runCycle();
    QCOMPARE(m_store->pendingCount(), 0);
    QCOMPARE(fake.targets().count("/api/drafts/new"), 1);
    QCOMPARE(fake.targets().count("/api/drafts/save"), 2);
}

void TestSyncEngine::badPayloadFailsTheReplay()
{
    FakeHttpServer fake(serverWith({}));
    connectTo(fake.baseUrl());
    // A non-string url is rejected before any request goes out and is counted as a failed attempt.
    m_store->enqueue(actionOf("ingest", Json{{"url", 5}, {"idea", "i"}}));
    runCycle();
    QCOMPARE(fake.targets().count("/api/media/ingest"), 0);
    QCOMPARE(m_store->getPendingActions()[0].failCount, 1);
    QVERIFY(m_store->getPendingActions()[0].lastError->startsWith(QStringLiteral("Invalid argument(s)")));
}

void TestSyncEngine::cycleWithTheServerDown()
{
    connectTo(QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    m_store->enqueue(captureOf(QStringLiteral("Waits")));
    QSignalSpy states(m_engine.get(), &SyncEngine::stateChanged);

    // Unreachable with no cached drafts gives disconnected; after an empty list is cached the same
    // failure gives offline. Two cycles make four state changes.
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::disconnected);
    m_store->cacheDrafts(Json::array());
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::offline);
    QCOMPARE(states.count(), 4);

    const auto pending = m_store->getPendingActions();
    QCOMPARE(int(pending.size()), 1);
    // A failed handshake touches no queued action: no count, no error, no console line.
    QCOMPARE(pending[0].failCount, 0);
    QVERIFY(!pending[0].lastError);
    QVERIFY(m_console.isEmpty());
}

void TestSyncEngine::overlappingTicksAreSkipped()
{
    FakeHttpServer fake(serverWith({}));
    connectTo(fake.baseUrl());
    // The coroutine runs to its first wait at once, so the state is already syncing; the second
    // call returns without any request of its own, leaving one ping.
    QCoro::Task<void> first = cycle();
    QCOMPARE(m_engine->state(), SyncState::syncing);
    QCoro::waitFor(cycle()); // a tick during the cycle changes nothing
    QCoro::waitFor(std::move(first));
    QCOMPARE(fake.targets().count("/api/ping"), 1);
    QCOMPARE(m_engine->state(), SyncState::synced);
}

void TestSyncEngine::timerRunsCyclesOnItsPeriod()
{
    FakeHttpServer fake(serverWith({}));
    connectTo(fake.baseUrl());
    // A very short period lets several cycles run within the polling time of QTRY_VERIFY.
    m_engine->setInterval(40);
    QSignalSpy states(m_engine.get(), &SyncEngine::stateChanged);
    m_engine->start();
    QCOMPARE(m_engine->state(), SyncState::syncing); // the first cycle starts at once
    // Three pings mean at least three cycles have begun.
    QTRY_VERIFY(fake.targets().count("/api/ping") >= 3);
    m_engine->stop();
    // After stop, a cycle already in flight still finishes and leaves the syncing state.
    QTRY_VERIFY(m_engine->state() != SyncState::syncing);
}

void TestSyncEngine::offlineCaptureIsDeliveredOnceAfterRestart()
{
    RestartableServer server;
    connectTo(server.baseUrl(), RestartableServer::token());

    // Capture while the server is down: the live request fails, the capture is queued.
    const Outcome live = waitOutcome(m_api->createDraft(QStringLiteral("Offline idea"), QStringLiteral("road")));
    QVERIFY(live.failed());
    m_store->enqueue(captureOf(QStringLiteral("Offline idea"), QStringLiteral("Written on the train.")));
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::disconnected);
    QCOMPARE(m_store->pendingCount(), 1);

    server.start();
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::synced);
    QCOMPARE(m_store->pendingCount(), 0);
    QCOMPARE(server.draftTitles(), QStringList{QStringLiteral("Offline idea")});
    const Json drafts = server.server().get("/api/drafts").json();
    const QString saved = QString::fromStdString(drafts[0]["content"].get<std::string>());
    QVERIFY2(saved.contains(QStringLiteral("Written on the train.")), qPrintable(saved));
    // The stored draft holds the capture's body and the server's own template sections, such as
    // the tags line and the scorecard heading.
    QVERIFY2(saved.contains(QStringLiteral("\n**Tags:** t\n")) && saved.contains(QStringLiteral("\n## Scorecard\n")), qPrintable(saved));
    QCOMPARE(m_store->getCachedDrafts().size(), size_t(1));

    // A further cycle with an empty queue must not create the draft again.
    runCycle();
    QCOMPARE(server.draftTitles(), QStringList{QStringLiteral("Offline idea")});

    // Down again after a good refresh: offline, with the cached list kept.
    server.stop();
    // With a cached list from the good refresh, losing the server now gives offline, not
    // disconnected, and the cache is kept.
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::offline);
    QCOMPARE(m_store->getCachedDrafts().size(), size_t(1));
}

void TestSyncEngine::serverKilledDuringAFlush()
{
    RestartableServer server;
    server.start();
    connectTo(server.baseUrl(), RestartableServer::token());
    QStringList titles;
    for (int i = 0; i < 6; ++i) {
        titles << QStringLiteral("Idea %1").arg(i);
        m_store->enqueue(captureOf(titles.last()));
    }
    int delivered = 0;
    // Each delivery changes the queue; the server is stopped at the second change, so two captures
    // arrive and four are left.
    connect(m_store.get(), &LocalStore::queueChanged, this, [&] {
        if (++delivered == 2)
            server.stop(); // between two replays
    });
    runCycle();
    // The handler captures locals by reference, so it is disconnected before they go out of scope.
    QObject::disconnect(m_store.get(), &LocalStore::queueChanged, this, nullptr);
    QCOMPARE(m_store->pendingCount(), 4);
    // Unlike a server already down at the handshake, one lost mid-flush counts one failure against
    // each action left.
    for (const PendingAction &action : m_store->getPendingActions())
        QCOMPARE(action.failCount, 1);

    server.start();
    runCycle();
    QCOMPARE(m_store->pendingCount(), 0);
    // After the restart the four leftovers arrive with the two already delivered, each exactly
    // once, so the sorted titles match all six.
    QCOMPARE(server.draftTitles(), titles);
}


// Each delivered action leaves the queue file before the next request goes out (a crash of the
// program then brings none back), while the disk is asked far less than once per action.
void TestSyncEngine::deliveredActionsLeaveTheQueueInGroups()
{
    // The crash point falls inside the second group of removals: were kRemovalsPerSync 10, 25
    // deletes would be queued and the snapshot taken when 13.md is requested.
    const int count = 2 * SyncEngine::kRemovalsPerSync + 5;
    const int crashAt = SyncEngine::kRemovalsPerSync + 3;
    const QString queueFile = m_store->directory() + QStringLiteral("/pending_actions.box");
    QByteArray fileAtCrash;
    FakeHttpServer fake(serverWith([&](const SeenRequest &r) -> std::optional<FakeReply> {
        // The queue file is copied at the moment the request for action `crashAt` arrives, before
        // its reply.
        if (r.body == QStringLiteral(R"({"filename":"%1.md"})").arg(crashAt).toUtf8())
            fileAtCrash = readWholeFile(queueFile).value_or(QByteArray());
        return std::nullopt;
    }));
    connectTo(fake.baseUrl());
    for (int i = 0; i < count; ++i)
        m_store->enqueue(actionOf("deleteDraft", Json{{"filename", sstr(QStringLiteral("%1.md").arg(i))}}));

    const quint64 flushesBefore = diskFlushCount();
    runCycle();
    QCOMPARE(m_store->pendingCount(), 0);
    // The flushes of the whole cycle must number fewer than the actions it delivered.
    QVERIFY2(diskFlushCount() - flushesBefore < quint64(count), "one disk flush per delivered action");

    // The queue as a crash while action `crashAt` was on its way would have left it.
    QTemporaryDir crashed;
    // The snapshot is laid out as a store folder inside a fresh documents folder, so a new store
    // opens it as it would after a crash.
    QVERIFY(QDir().mkpath(crashed.filePath(QLatin1String(LocalStore::kFolder))));
    writeFileAtomic(crashed.filePath(QLatin1String(LocalStore::kFolder)) + QStringLiteral("/pending_actions.box"), fileAtCrash);
    LocalStore reopened;
    reopened.init(crashed.path());
    QStringList left;
    for (const PendingAction &action : reopened.getPendingActions())
        left << jsonString(action.payload, "filename");
    QStringList expected;
    // Every action before `crashAt` has already left the file; `crashAt` itself, still unanswered,
    // stays queued with all after it.
    for (int i = crashAt; i < count; ++i)
        expected << QStringLiteral("%1.md").arg(i);
    QCOMPARE(left, expected);
}

void TestSyncEngine::queuedEditMeetsTheServersVersion_data()
{
    QTest::addColumn<bool>("changedOnServer");
    QTest::newRow("unchanged: saved") << false;
    QTest::newRow("changed: held for review") << true;
}

void TestSyncEngine::queuedEditMeetsTheServersVersion()
{
    QFETCH(bool, changedOnServer);
    RestartableServer server;
    server.start();
    connectTo(server.baseUrl(), RestartableServer::token());
    // Each version changes a different line, so a three-way merge of mine and newer against base
    // keeps both changes.
    const QString base = QStringLiteral("# Heron\n\nOne\nTwo\nThree\n");
    const QString mine = QStringLiteral("# Heron\n\nOne, from the train\nTwo\nThree\n");
    const QString newer = QStringLiteral("# Heron\n\nOne\nTwo\nThree, from the dashboard\n");
    const QString filename = server.seedDraft(QStringLiteral("Heron"), base);
    // Saving newer moves the server's version away from the base hash the queued edit carries.
    if (changedOnServer)
        server.server().postJson("/api/drafts/save", Json{{"filename", sstr(filename)}, {"content", sstr(newer)}});
    // The edit carries the hash of the text it was made on and that text itself, for a later
    // merge.
    m_store->enqueue(actionOf("saveDraft", Json{{"filename", sstr(filename)},
                                                {"content", sstr(mine)},
                                                {"base_hash", sstr(ApiClient::contentVersion(base))},
                                                {"base_content", sstr(base)}}));
    runCycle();
    QCOMPARE(m_engine->state(), SyncState::synced);
    QCOMPARE(m_store->pendingCount(), 0);
    if (!changedOnServer) {
        QCOMPARE(server.draftContent(filename), mine);
        QCOMPARE(m_store->deadCount(), 0);
        return;
    }
    // On a changed draft the edit is not saved; it leaves the queue and is held with the dead
    // actions.
    QCOMPARE(server.draftContent(filename), newer);

    // Held with both texts, across a restart of the store, and not sent again on later cycles.
    m_engine.reset();
    m_store->close();
    m_store = std::make_unique<LocalStore>();
    m_store->init(m_docs->path());
    m_engine = std::make_unique<SyncEngine>(*m_api, *m_store);
    std::vector<PendingAction> held = m_store->getDeadActions();
    QCOMPARE(held.size(), size_t(1));
    QVERIFY(held[0].needsReview());
    QCOMPARE(held[0].lastError.value_or(QString()), SyncEngine::kChangedOnServer);
    QCOMPARE(jsonString(held[0].payload, "content"), mine);
    // The held action keeps the user's text in its payload and the server's newer text in its
    // review.
    QCOMPARE(jsonString(*held[0].review, "content"), newer);
    // Held actions are not replayed: the server text and the dead count stay as they were.
    runCycle();
    QCOMPARE(server.draftContent(filename), newer);
    QCOMPARE(m_store->deadCount(), 1);

    // The user's merge goes on top of the newer text.
    const std::optional<PendingAction> merged = mergedEditOf(held[0]);
    QVERIFY(merged);
    m_store->enqueue(*merged);
    m_store->removeDead(*held[0].key);
    runCycle();
    QCOMPARE(server.draftContent(filename), QStringLiteral("# Heron\n\nOne, from the train\nTwo\nThree, from the dashboard\n"));
    QCOMPARE(m_store->deadCount(), 0);
}

void TestSyncEngine::captureReplayedAfterALostReplyMakesOneDraft_data()
{
    QTest::addColumn<bool>("idFromTheCapture");
    QTest::newRow("id made with the capture") << true;
    QTest::newRow("queued before ids: one made on its first try") << false;
}

void TestSyncEngine::captureReplayedAfterALostReplyMakesOneDraft()
{
    QFETCH(bool, idFromTheCapture);
    RestartableServer server;
    connectTo(server.baseUrl(), RestartableServer::token());
    PendingAction capture = captureOf(QStringLiteral("Osprey"), QStringLiteral("Seen over the estuary."));
    // In one row the id is made with the capture before it is queued; in the other it is left
    // empty.
    if (idFromTheCapture)
        capture.requestId = ApiClient::newRequestId();
    m_store->enqueue(capture);
    // A first try while the server is down keeps the id it was sent with.
    runCycle();
    std::vector<PendingAction> queued = m_store->getPendingActions();
    QCOMPARE(queued.size(), size_t(1));
    if (idFromTheCapture) {
        QCOMPARE(queued[0].requestId.value_or(QString()), *capture.requestId);
    }
    server.start();
    runCycle();
    QCOMPARE(m_store->pendingCount(), 0);
    QCOMPARE(server.draftTitles(), QStringList{QStringLiteral("Osprey")});
    // The program died after the server's reply and before the action left the queue: the same
    // action, as it was stored when sent, is replayed.
    PendingAction again = queued[0];
    if (!idFromTheCapture) {
        QVERIFY(!again.requestId); // the down server was never asked
        return;
    }
    // Clearing the key makes enqueue store it as a new entry; the request id it still carries
    // makes the server hand back the draft already made.
    again.key.reset();
    m_store->enqueue(again);
    runCycle();
    QCOMPARE(m_store->pendingCount(), 0);
    QCOMPARE(server.draftTitles(), QStringList{QStringLiteral("Osprey")});
    const QString content = server.draftContent(jsonString(server.server().get("/api/drafts").json()[0], "filename"));
    // The body appearing once shows the replay neither made a second draft nor filled the first
    // again.
    QCOMPARE(content.count(QStringLiteral("Seen over the estuary.")), 1);
}

void TestSyncEngine::createSentTwiceWithOneIdMakesOneDraft()
{
    RestartableServer server;
    server.start();
    connectTo(server.baseUrl(), RestartableServer::token());
    const QString id = ApiClient::newRequestId();
    // An empty body, so only the create itself is tested.
    const Outcome first = waitOutcome(m_api->createDraft(QStringLiteral("Plover"), QString(), id));
    QVERIFY2(!first.failed(), qPrintable(first.error));
    // Its reply lost (a time-out, a cut link): sent again with the same id, the first reply comes back.
    const Outcome second = waitOutcome(m_api->createDraft(QStringLiteral("Plover"), QString(), id));
    QVERIFY2(!second.failed(), qPrintable(second.error));
    // The repeat with the same id returns the first draft's file name and makes no new draft.
    QCOMPARE(jsonString(second.value, "filename"), jsonString(first.value, "filename"));
    QCOMPARE(server.draftTitles(), QStringList{QStringLiteral("Plover")});
    // Another capture with the same words is another draft.
    const Outcome other = waitOutcome(m_api->createDraft(QStringLiteral("Plover"), QString(), ApiClient::newRequestId()));
    QVERIFY(jsonString(other.value, "filename") != jsonString(first.value, "filename"));
    QCOMPARE(server.draftTitles().size(), 2);
}

// Runs the test slots with a non-GUI application, whose event loop the network requests and timers
// rely on.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
