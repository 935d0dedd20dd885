// The companion's shared state: start-up, the pending count, and the released holders with their
// offline fallback.
#include "client/client_state.h"
#include "common/console.h"
#include "support/test_server.h"

#include <QCoroSignal>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::client;
using namespace murvel::test;

namespace {
// Binds a listener to a free local port and returns its URL; the listener is destroyed on return,
// so nothing is listening there when the state tries to connect.
QString closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// A pending ingest action with a fixed payload, used only to fill the queue.
PendingAction capture()
{
    PendingAction action;
    action.type = QStringLiteral("ingest");
    action.payload = Json{{"url", "http://127.0.0.1:9/v"}, {"idea", "IDEA"}};
    return action;
}
} // namespace

// A computation waits on `opened`: a signal of our own, since awaiting QTimer::timeout hands the
// awaiter Qt's private signal tag as a null reference (undefined behaviour the sanitizer stops at).
class Gate : public QObject
{
    Q_OBJECT
public:
    // Records that the signal fired, so a test can poll for it after the awaiting coroutine has
    // resumed.
    Gate() { connect(this, &Gate::opened, this, [this] { m_opened = true; }); }
    // The zero-delay single shot emits opened from the event loop after the current code returns,
    // by which time the coroutine is already waiting on it.
    void openSoon() { QTimer::singleShot(0, this, &Gate::opened); }
    bool wasOpened() const { return m_opened; }
signals:
    void opened();

private:
    bool m_opened = false;
};

class TestClientState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUpWithTheServerDown();
    void pendingCountFollowsTheQueueAtOnce();
    void holdersAreKeptWhileObservedAndFallBackToTheCache();
    void previewShowsUntilTheValueComes();
    void previewAfterTheValueIsIgnored();
    void droppedEventStreamIsReplaced();
    void failedStartUpReportsAndStartsNothing();

private:
    // Writes serverUrl, and optionally a plain token, to an INI file in the temp directory, then
    // builds a ClientState that keeps the token in a file and uses 50 ms monitor and sync
    // intervals, so that changes show up within QTRY's wait.
    std::unique_ptr<ClientState> makeState(const QString &serverUrl, const QString &token = {})
    {
        QSettings stored(m_dir->filePath(QStringLiteral("settings/client.ini")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("serverUrl"), serverUrl);
        if (!token.isEmpty())
            stored.setValue(QStringLiteral("authToken"), token);
        // sync() flushes the file before ClientState reads it.
        stored.sync();
        ClientState::Options options;
        options.settingsFile = stored.fileName();
        options.useKeychain = false;
        options.monitorIntervalMs = 50;
        options.syncIntervalMs = 50;
        auto state = std::make_unique<ClientState>(options);
        state->api().setTimeouts({2000, 2000, 2000});
        return state;
    }
    QString docs() const { return m_dir->filePath(QStringLiteral("docs")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestClientState::init() { m_dir = std::make_unique<QTemporaryDir>(); }

void TestClientState::cleanup() { m_dir.reset(); }

void TestClientState::startUpWithTheServerDown()
{
    auto state = makeState(closedPortUrl());
    QSignalSpy initialized(state.get(), &ClientState::initializedChanged);
    // _init returns an empty string on success, even when the server cannot be reached.
    QCOMPARE(QCoro::waitFor(state->_init(docs())), QString());
    QVERIFY(state->initialized());
    QCOMPARE(initialized.count(), 1);
    QVERIFY(state->api().isMonitorRunning());
    QCOMPARE(state->syncState(), SyncState::idle); // the engine starts in its own task
    // QTRY polls until the sync engine, running in its own task, reports that it cannot reach the
    // server.
    QTRY_COMPARE(state->syncState(), SyncState::disconnected);
    QVERIFY(!state->connected());

    auto stats = state->stats();
    QTRY_VERIFY(!stats->loading());
    // With no server and nothing cached, stats read as zeros with status "offline".
    QCOMPARE(stats->value(), (Json{{"total_drafts", 0}, {"total_packages", 0}, {"active_jobs", 0}, {"status", "offline"}}));
    auto drafts = state->drafts();
    auto jobs = state->jobs();
    QTRY_VERIFY(!drafts->loading() && !jobs->loading());
    QCOMPARE(drafts->value(), Json::array());
    QCOMPARE(jobs->value(), Json::array());
    // Being offline is not an error: drafts read as an empty list with no error text.
    QCOMPARE(drafts->error(), QString());
}

void TestClientState::pendingCountFollowsTheQueueAtOnce()
{
    auto state = makeState(closedPortUrl());
    QCOMPARE(QCoro::waitFor(state->_init(docs())), QString());
    QSignalSpy pending(state.get(), &ClientState::pendingCountChanged);
    // enqueue updates the count and emits pendingCountChanged at once, without any turn of the
    // event loop.
    const QString key = state->store().enqueue(capture());
    QCOMPARE(state->pendingCount(), 1);
    QCOMPARE(pending.count(), 1);
    state->store().removePending(key);
    QCOMPARE(state->pendingCount(), 0);
}

void TestClientState::holdersAreKeptWhileObservedAndFallBackToTheCache()
{
    auto server = std::make_unique<TestServer>();
    // A draft is created on the server first, so the data fetched while connected includes it.
    QCOMPARE(server->postJson("/api/drafts/new", Json{{"title", "Cached idea"}, {"tags", ""}}).status, 200);
    auto state = makeState(QStringLiteral("http://127.0.0.1:%1").arg(server->port()), server->token());
    QCOMPARE(QCoro::waitFor(state->_init(docs())), QString());
    QTRY_VERIFY(state->connected());

    auto drafts = state->drafts();
    QCOMPARE(state->drafts().get(), drafts.get()); // kept while observed
    QTRY_VERIFY(!drafts->loading());
    QCOMPARE(drafts->value().size(), size_t(1));
    auto stats = state->stats();
    QTRY_VERIFY(!stats->loading());
    QVERIFY(stats->value().contains("total_drafts"));

    // Sync is stopped before the server goes away; the next QTRY then waits for any sync still
    // running to end.
    state->syncEngine().stop();
    server.reset();
    QTRY_VERIFY(!state->connected());
    QTRY_VERIFY(state->syncState() != SyncState::syncing);

    // Released and observed again: computed anew, from the cache now.
    const DataHolder *previous = drafts.get();
    drafts.reset();
    auto again = state->drafts();
    // Either a new holder or the same one computing again is accepted.
    QVERIFY(again.get() != previous || again->loading());
    QTRY_VERIFY(!again->loading());
    QCOMPARE(again->value().size(), size_t(1));
    QCOMPARE(jsonString(again->value()[0], "title"), QStringLiteral("Cached idea"));
    // The stats computed again come from the cache written while connected, so they lack the
    // "status" key of the offline fallback.
    stats->invalidate();
    QTRY_VERIFY(!stats->loading());
    QVERIFY(!stats->value().contains("status"));
}

void TestClientState::previewShowsUntilTheValueComes()
{
    Gate gate;
    // The first lambda is the full computation, which waits on the gate; the second is the
    // preview, which finishes at once.
    DataHolder holder(
        [&gate]() -> QCoro::Task<Json> {
            co_await qCoro(&gate, &Gate::opened);
            co_return Json::array({"whole"});
        },
        []() -> QCoro::Task<Json> { co_return Json::array({"preview"}); });
    QCOMPARE(holder.value(), Json::array({"preview"}));
    QVERIFY(holder.loading());
    // The preview counts as revision 1 while the full computation is still loading.
    QCOMPARE(holder.revision(), 1);
    gate.openSoon();
    QTRY_VERIFY(!holder.loading());
    QCOMPARE(holder.value(), Json::array({"whole"}));
    QCOMPARE(holder.revision(), 2);

    // Only the first computation is previewed: a refresh keeps showing the value it has.
    holder.invalidate();
    QCOMPARE(holder.value(), Json::array({"whole"}));
    gate.openSoon();
    QTRY_VERIFY(!holder.loading());
}

void TestClientState::previewAfterTheValueIsIgnored()
{
    Gate gate;
    // Here the full computation finishes at once, and the preview waits on the gate.
    DataHolder holder([]() -> QCoro::Task<Json> { co_return Json::array({"whole"}); },
                      [&gate]() -> QCoro::Task<Json> {
                          co_await qCoro(&gate, &Gate::opened);
                          co_return Json::array({"late preview"});
                      });
    QTRY_VERIFY(!holder.loading());
    gate.openSoon();
    QTRY_VERIFY(gate.wasOpened()); // the preview has come (it resumes within the signal)
    QCOMPARE(holder.value(), Json::array({"whole"}));
    // The late preview neither replaces the value nor raises the revision.
    QCOMPARE(holder.revision(), 1);
}

void TestClientState::droppedEventStreamIsReplaced()
{
    auto state = makeState(closedPortUrl());
    QCOMPARE(QCoro::waitFor(state->_init(docs())), QString());
    auto events = state->latestEvent();
    // Against a closed port, the event stream drops and records an error.
    QTRY_VERIFY(events->isDropped());
    QVERIFY(!events->error().isEmpty());
    auto fresh = state->latestEvent();
    // Asking again after a drop returns a new stream object, not the dropped one.
    QVERIFY(fresh.get() != events.get());
}

void TestClientState::failedStartUpReportsAndStartsNothing()
{
    // Another holder of the queue box makes the local store fail to open.
    Box held(QDir(docs()).filePath(QStringLiteral("murvelbox_local")), QStringLiteral("pending_actions"));
    auto state = makeState(closedPortUrl());
    QStringList console;
    // Collects console lines so the exact failure message can be compared.
    setConsoleSink([&console](const QString &line) { console << line; });
    const QString error = QCoro::waitFor(state->_init(docs()));
    // The default sink is restored before any check, because a failing check returns and destroys
    // console while the lambda still refers to it.
    setConsoleSink({});
    QVERIFY(error.contains(QStringLiteral("in use")));
    // initialized is true even after a failure; the error text is kept in initError.
    QVERIFY(state->initialized());
    QCOMPARE(state->initError(), error);
    QCOMPARE(console, QStringList{QStringLiteral("[Murvelbox] Init failed: ") + error});
    QVERIFY(!state->api().isMonitorRunning());
    // One event-loop turn would let a queued sync start run; the state stays idle because none was
    // started.
    QCoreApplication::processEvents();
    QCOMPARE(state->syncState(), SyncState::idle);
    // The store never opened, so queueing an action throws.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, state->store().enqueue(capture()));
}

QTEST_GUILESS_MAIN(TestClientState)
#include "test_client_state.moc"
