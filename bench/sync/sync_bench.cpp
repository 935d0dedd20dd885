// Sync figures on real servers over 127.0.0.1: how many cycles a change needs to reach every
// server of a 4-server ring and star, the time to sync 10,000 drafts to a fresh peer, and the
// cost of an idle cycle with a 100,000-entry ledger, and the start of a server with 10,000 drafts. Cycles are run by hand, each round in a
// random order, as timers out of step would run them.
#include "sync/sync_net.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace murvel;
using namespace murvel::test;

namespace {

void spread(const char *topology, int trials)
{
    SyncNet net(4);
    if (QByteArray(topology) == "ring") {
        for (int i = 0; i < 4; ++i)
            net.link(i, (i + 1) % 4);
    } else {
        for (int i = 1; i < 4; ++i)
            net.link(0, i);
    }
    QRandomGenerator random(42);
    QList<int> rounds;
    for (int t = 0; t < trials; ++t) {
        const int editor = int(random.bounded(4));
        const QString text = QStringLiteral("trial %1").arg(t);
        net.save(editor, QStringLiteral("IDEA.md"), text);
        int round = 0;
        auto everywhere = [&] {
            for (int i = 0; i < 4; ++i)
                if (draftText(net[i], QStringLiteral("IDEA.md")) != text)
                    return false;
            return true;
        };
        while (!everywhere() && round < 20) {
            QList<int> order{0, 1, 2, 3};
            std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
            for (int i : order)
                net.cycle(i);
            ++round;
        }
        rounds.append(round);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("4-server %-4s: a change reaches every server in %d round(s) median, %d worst (%d trials)\n",
                topology, rounds[rounds.size() / 2], rounds.last(), trials);
}

// Fills a ledger with `count` draft entries in one transaction, as if recorded one by one.
void fillLedger(TestServer &server, int count, const QString &heldBy)
{
    SQLite::Database db(sstr(ledgerOf(server).path()), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO sync_ledger (device_id, entity_type, entity_id, action, timestamp, "
                                 "metadata, synced_to) VALUES (?, 'draft', ?, 'create', '2026-01-01T00:00:00.000Z', ?, ?)");
    const std::string device = sstr(ledgerOf(server).deviceId());
    const std::string synced = heldBy.isEmpty() ? "{}" : "{\"" + sstr(heldBy) + "\":\"2026-01-01T00:00:00.000Z\"}";
    for (int i = 0; i < count; ++i) {
        const std::string name = "DRAFT_" + std::to_string(i) + ".md";
        const Json metadata{{"base_hash", ""}, {"content", "text of draft " + std::to_string(i)}};
        insert.bind(1, device);
        insert.bind(2, name);
        insert.bind(3, metadata.dump());
        insert.bind(4, synced);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

void freshPeer(int drafts)
{
    SyncNet net(2);
    fillLedger(net[1], drafts, QString());
    net.link(0, 1);
    QElapsedTimer timer;
    timer.start();
    int cycles = 0;
    while (QDir(net[0].server().draftsDir()).entryList(QDir::Files).size() < drafts && cycles < 1000) {
        net.cycle(0);
        ++cycles;
    }
    std::printf("%d drafts to a fresh peer: %.2f s in %d cycle(s)\n", drafts, double(timer.elapsed()) / 1000.0, cycles);
}

void idleCycle(int entries)
{
    SyncNet net(2);
    net.link(0, 1);
    fillLedger(net[0], entries, ledgerOf(net[1]).deviceId());
    QElapsedTimer timer;
    timer.start();
    net.cycle(0);
    const double first = double(timer.nsecsElapsed()) / 1e6;
    QList<double> idle;
    for (int i = 0; i < 20; ++i) {
        timer.restart();
        net.cycle(0);
        idle.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(idle.begin(), idle.end());
    std::printf("idle cycle with a %d-entry ledger: first %.1f ms, then %.2f ms median, %.2f ms worst "
                "(goal: under 5 ms)\n",
                entries, first, idle[idle.size() / 2], idle.last());
}

// Writes the drafts of fillLedger's entries into the drafts folder, dated an hour back.
void writeDrafts(const QString &drafts, int count)
{
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 0; i < count; ++i) {
        QFile file(drafts + QStringLiteral("/DRAFT_%1.md").arg(i));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral("text of draft %1").arg(i).toUtf8());
            file.setFileTime(past, QFileDevice::FileModificationTime);
        }
    }
}

double restartSeconds(TestServer &server, const std::function<void()> &whileDown = {})
{
    QElapsedTimer timer;
    timer.start();
    server.stopAndRestart(whileDown);
    return double(timer.elapsed()) / 1000.0;
}

double scanMs(TestServer &server)
{
    QElapsedTimer timer;
    timer.start();
    server.server().syncService()->scanLibrary();
    return double(timer.nsecsElapsed()) / 1e6;
}

// What a start costs with a big library: the comparison of the drafts folder with what was last
// seen of it (every file read once when nothing was seen yet, then only what moved).
void startup(int drafts, int edited)
{
    SyncNet net(1);
    TestServer &server = net[0];
    fillLedger(server, drafts, QString());
    const QString folder = server.server().draftsDir(); // the server object is gone while it is down
    const double unseen = restartSeconds(server, [&] { writeDrafts(folder, drafts); });
    const double seen = restartSeconds(server);
    const double scan = scanMs(server);
    const double changed = restartSeconds(server, [&] {
        for (int i = 0; i < edited; ++i) {
            QFile file(folder + QStringLiteral("/DRAFT_%1.md").arg(i * (drafts / edited)));
            if (file.open(QIODevice::Append))
                file.write("\nedited while stopped");
        }
    });
    std::printf("start with %d drafts: %.2f s never seen before, %.2f s unchanged (scan alone %.1f ms), "
                "%.2f s with %d edited while stopped (ledger %lld entries)\n",
                drafts, unseen, seen, scan, changed, edited, static_cast<long long>(ledgerOf(server).maxSeq()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    // "--only idle" (or ring, star, fresh) runs one figure.
    const qsizetype only = arguments.indexOf(QStringLiteral("--only"));
    const QString chosen = only > 0 && only + 1 < arguments.size() ? arguments.at(only + 1) : QString();
    auto wanted = [&](const char *name) { return chosen.isEmpty() || chosen == QLatin1String(name); };
    if (wanted("ring"))
        spread("ring", quick ? 5 : 20);
    if (wanted("star"))
        spread("star", quick ? 5 : 20);
    if (wanted("fresh"))
        freshPeer(quick ? 1000 : 10000);
    if (wanted("startup"))
        startup(quick ? 1000 : 10000, 100);
    if (wanted("idle"))
        idleCycle(quick ? 10000 : 100000);
    return 0;
}
