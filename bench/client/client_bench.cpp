// Figures of the companion engine: durable box appends per second, opening and compacting a box
// of 10,000 keys, and replaying 1,000 queued captures against a real server on 127.0.0.1 (beside
// the same creations sent straight, the server's own share).
// Usage: client_bench [--server URL --token TOKEN]   (run_client_bench.sh starts the server)
#include "client/box.h"
#include "client/local_store.h"
#include "client/sync_engine.h"
#include "common/console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace murvel;
using namespace murvel::client;

namespace {
// Keys differ only in their number: i = 3 gives "action_1765000000000003", so for these counts
// every key has the same length.
QString keyOf(int i) { return QStringLiteral("action_%1").arg(1765000000000000LL + i); }
// Every put writes this same record, so figures differ by how the box is used, not by the size of
// the values.
const QString kValue = QStringLiteral(
    R"({"type":"createDraft","payload":{"title":"An idea","tags":"a, b","content":"Some text of a capture."},"created_at":"2026-12-17T01:02:03.456","fail_count":0,"last_error":null})");

void report(const char *what, double value, const char *unit, const char *goal = "")
{
    // The label is padded to 44 columns so the figures line up. The flush makes each line show at
    // once, even when the output goes to a pipe.
    std::printf("%-44s %12.1f %s %s\n", what, value, unit, goal);
    std::fflush(stdout);
}

void benchAppends(const QString &dir)
{
    // The "appends" box is separate from the "big" box below, though both live in the same
    // directory.
    Box box(dir, QStringLiteral("appends"));
    const int n = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i)
        box.put(keyOf(i), kValue);
    // The rate is puts over wall seconds: 2,000 puts in 0.5 s prints 4000.0 per second.
    report("durable appends", n / (double(timer.nsecsElapsed()) / 1e9), "per second");
}

void benchOpenAndCompact(const QString &dir)
{
    {
        Box box(dir, QStringLiteral("big"));
        std::vector<std::pair<QString, QString>> batch;
        for (int i = 0; i < 10000; ++i)
            batch.emplace_back(keyOf(i), kValue);
        box.putAll(batch);
        batch.clear();
        // Rewriting the first 1,000 keys with a value one space longer leaves 10,000 live keys in
        // 11,000 frames, as the label below states.
        for (int i = 0; i < 1000; ++i)
            batch.emplace_back(keyOf(i), kValue + QLatin1Char(' '));
        box.putAll(batch); // obsolete frames, below the compaction threshold
    }
    QElapsedTimer timer;
    timer.start();
    Box box(dir, QStringLiteral("big"));
    // Only the constructor is timed here.
    report("open a box of 10,000 keys (11,000 frames)", double(timer.nsecsElapsed()) / 1e6, "ms", "(goal < 50 ms)");
    timer.restart();
    box.compact();
    report("compact a box of 10,000 keys", double(timer.nsecsElapsed()) / 1e6, "ms");
}

void benchReplay(const QString &dir, const QString &server, const QString &token)
{
    LocalStore store;
    store.init(dir);
    // All 1,000 actions are queued before the engine exists, so one sync cycle finds the whole
    // queue.
    for (int i = 0; i < 1000; ++i) {
        PendingAction action;
        action.type = QStringLiteral("createDraft");
        action.payload = Json{{"title", sstr(QStringLiteral("Bench idea %1").arg(i))}, {"tags", "bench"}, {"content", ""}};
        store.enqueue(action);
    }
    ApiClient api;
    api.configure(server, token);
    SyncEngine engine(api, store);
    QElapsedTimer timer;
    timer.start();
    // One runSync cycle is awaited to its end, and the rate is 1,000 over its seconds.
    QCoro::waitFor(engine.runSync());
    const double secs = double(timer.nsecsElapsed()) / 1e9;
    // The figure is printed only if the queue was emptied and the engine ended synced. Otherwise
    // the remainder goes to stderr and no rate is reported.
    if (store.pendingCount() != 0 || engine.state() != SyncState::synced) {
        std::fprintf(stderr, "replay incomplete: %d left, state %s\n", store.pendingCount(),
                     qPrintable(syncStateName(engine.state())));
        return;
    }
    report("replay 1,000 queued captures (one cycle)", 1000 / secs, "per second", "(goal >= 200)");
}

// The same creations sent straight, without the queue: the server's own share of a replay.
void benchDirectCreations(const QString &server, const QString &token)
{
    ApiClient api;
    api.configure(server, token);
    const int n = 300;
    QElapsedTimer timer;
    timer.start();
    // Each creation is awaited before the next is sent, so these 300 requests run one at a time.
    for (int i = 0; i < n; ++i)
        QCoro::waitFor(api.createDraft(QStringLiteral("Direct idea %1").arg(i), QStringLiteral("bench")));
    report("the same creations sent straight (no queue)", n / (double(timer.nsecsElapsed()) / 1e9), "per second");
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setConsoleSink([](const QString &) {});
    const QStringList args = app.arguments();
    // The temporary directory is removed when main returns; every bench in this run writes into
    // it.
    QTemporaryDir dir;
    benchAppends(dir.path());
    benchOpenAndCompact(dir.path());
    const qsizetype server = args.indexOf(QStringLiteral("--server"));
    const qsizetype token = args.indexOf(QStringLiteral("--token"));
    // indexOf gives -1 when a flag is absent, and index 0 is the program's own name, so both flags
    // must appear after it.
    if (server > 0 && token > 0 && token + 1 < args.size()) {
        benchReplay(dir.path(), args.value(server + 1), args.value(token + 1));
        benchDirectCreations(args.value(server + 1), args.value(token + 1));
    } else {
        std::printf("replay skipped: no --server/--token given\n");
    }
    return 0;
}
