// Whole servers on loopback in pairs, stars, rings and meshes: concurrent edits keep both texts,
// one-sided edits fast-forward with no copy, every library change enters the ledger, deletes,
// archives and media arrive, idle networks stop exchanging, and peer tokens reach only the
// exchange.
#include "sync_net.h"

#include "sync/change_applier.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

const QString kIdea = QStringLiteral("IDEA.md");

} // namespace

class TestServerSyncNetwork : public QObject
{
    Q_OBJECT

private slots:
    void concurrentEditsKeepBothTexts_data();
    void concurrentEditsKeepBothTexts();
    void dashboardEditsReachThePeer_data();
    void dashboardEditsReachThePeer();
    void sequentialEditsSettle_data();
    void sequentialEditsSettle();
    void manualResolutionFastForwards();
    void deletesAndArchivesByAncestry();
    void mediaTravelsAndMissingFilesFail();
    void serverWithoutTargetsDelivers();
    void peerTokensReachOnlyTheExchange_data();
    void peerTokensReachOnlyTheExchange();
    void peerCannotRepointSyncTargets();
};

// Two servers edit the same draft before hearing of each other. Whichever cycles first, both
// texts survive: the winner as the draft, the other as a listed copy on both servers.
void TestServerSyncNetwork::concurrentEditsKeepBothTexts_data()
{
    conflictOrderRows();
}

void TestServerSyncNetwork::concurrentEditsKeepBothTexts()
{
    QFETCH(QString, conflictMode);
    QFETCH(bool, aFirst);
    SyncNet net(2, QStringLiteral("hybrid"), conflictMode);
    linkBothWays(net, 0, 1);
    QCOMPARE(net.save(0, kIdea, "v0").status, 200);
    net.settle(1);
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("v0"));

    net.save(0, kIdea, "from A");
    net.save(1, kIdea, "from B");
    const int first = aFirst ? 0 : 1;
    net.cycle(first);
    net.cycle(1 - first);
    net.settle(2);

    verifyBothTextsKept(net, QStringLiteral("from A"), QStringLiteral("from B"), conflictMode);
    if (QTest::currentTestFailed())
        return;
    // The drafts listing shows the copy.
    const Json listing = net[0].get("/api/drafts").json();
    bool listed = false;
    for (const Json &draft : listing)
        listed = listed || draft["filename"].get<std::string>().find(".conflict.") != std::string::npos;
    QVERIFY(listed);
    QVERIFY(ledgersStayStill(net));
}

// Edits through the normal draft routes travel in both exchanges and are not reverted, and the
// legacy exchange goes idle instead of re-applying every change on every cycle.
void TestServerSyncNetwork::dashboardEditsReachThePeer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("ledger exchange") << "hybrid";
    QTest::newRow("legacy exchange") << "server";
}

void TestServerSyncNetwork::dashboardEditsReachThePeer()
{
    QFETCH(QString, mode);
    SyncNet net(2, mode);
    linkBothWays(net, 0, 1);
    net.save(0, kIdea, "first");
    net.settle(2);
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("first"));
    net.save(1, kIdea, "second");
    net.settle(2);
    QCOMPARE(draftText(net[0], kIdea), QStringLiteral("second"));
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("second"));
    QVERIFY(conflictCopies(net[0]).isEmpty());

    const QDateTime written = QFileInfo(net[0].server().draftsDir() + "/" + kIdea).lastModified();
    const qint64 changes = ledgerOf(net[0]).changeCount() + ledgerOf(net[1]).changeCount();
    QVERIFY(ledgersStayStill(net, 3));
    QCOMPARE(ledgerOf(net[0]).changeCount() + ledgerOf(net[1]).changeCount(), changes);
    QCOMPARE(QFileInfo(net[0].server().draftsDir() + "/" + kIdea).lastModified(), written);
    QCOMPARE(draftText(net[0], kIdea), QStringLiteral("second"));
}

// One edit at a time on changing servers, in a pair, a star, a ring and a full mesh: every
// server ends on the newest text with no copy, also in "flag" mode, and the network goes idle.
void TestServerSyncNetwork::sequentialEditsSettle_data()
{
    QTest::addColumn<QString>("topology");
    QTest::addColumn<QString>("conflictMode");
    for (const char *mode : {"lww", "flag"}) {
        for (const char *topology : {"pair", "star", "ring", "mesh"})
            QTest::addRow("%s %s", topology, mode) << topology << mode;
    }
}

void TestServerSyncNetwork::sequentialEditsSettle()
{
    QFETCH(QString, topology);
    QFETCH(QString, conflictMode);
    const int count = topology == QLatin1String("pair") ? 2 : 3;
    SyncNet net(count, QStringLiteral("hybrid"), conflictMode);
    if (topology == QLatin1String("pair")) {
        QVERIFY(net.link(0, 1)); // one-way: server 1 has no targets of its own
    } else if (topology == QLatin1String("star")) {
        QVERIFY(net.link(0, 1));
        QVERIFY(net.link(0, 2));
    } else if (topology == QLatin1String("ring")) {
        QVERIFY(net.link(0, 1));
        QVERIFY(net.link(1, 2));
        QVERIFY(net.link(2, 0));
    } else {
        for (int a = 0; a < count; ++a)
            for (int b = 0; b < count; ++b)
                if (a != b)
                    QVERIFY(net.link(a, b));
    }
    const int editors[] = {1, 2 % count, 0, 1, 2 % count};
    int step = 0;
    for (const int editor : editors) {
        const QString text = QStringLiteral("version %1 by %2").arg(++step).arg(editor);
        QCOMPARE(net.save(editor, kIdea, text).status, 200);
        net.settle(2);
        for (int i = 0; i < count; ++i)
            QCOMPARE(draftText(net[i], kIdea), text);
    }
    for (int i = 0; i < count; ++i) {
        QVERIFY2(conflictCopies(net[i]).isEmpty(), qPrintable(conflictCopies(net[i]).join(' ')));
        QVERIFY(conflictsOf(net[i]).empty());
    }
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncNetwork::manualResolutionFastForwards()
{
    SyncNet net(3, QStringLiteral("hybrid"), QStringLiteral("flag"));
    QVERIFY(net.link(0, 1));
    QVERIFY(net.link(0, 2));
    net.save(0, kIdea, "v0");
    net.settle(1);
    net.save(0, kIdea, "from A");
    net.save(1, kIdea, "from B");
    net.settle(2);
    const Json conflicts = conflictsOf(net[0]);
    QCOMPARE(conflicts.size(), 1u);
    QCOMPARE(conflicts[0]["resolution"], Json("unresolved"));

    const HttpReply resolved = net[0].postJson(
        "/api/sync/conflicts/resolve",
        Json{{"conflict_id", conflicts[0]["id"]}, {"resolution", "merged"}, {"merged_content", "merged text"}});
    QCOMPARE(resolved.status, 200);
    net.settle(3);
    for (int i = 0; i < net.size(); ++i) {
        QCOMPARE(draftText(net[i], kIdea), QStringLiteral("merged text"));
        for (const Json &row : conflictsOf(net[i]))
            QVERIFY(row["resolution"] != Json("unresolved"));
    }
    // The resolution travelled as a change that settled the same conflict elsewhere, not as a
    // new one.
    for (int i = 1; i < net.size(); ++i)
        for (const Json &row : conflictsOf(net[i]))
            QCOMPARE(row["resolution"], Json("merged"));
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncNetwork::deletesAndArchivesByAncestry()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    net.save(0, "GONE.md", "to delete");
    net.save(0, "OLD.md", "to archive");
    net.save(0, "KEPT.md", "shared");
    net.settle(1);

    // A delete and an archive of the version the other side holds apply there, also by pull.
    QCOMPARE(net[1].postJson("/api/drafts/delete", Json{{"filename", "GONE.md"}}).status, 200);
    QCOMPARE(net[0].postJson("/api/drafts/archive", Json{{"filename", "OLD.md"}}).status, 200);
    // A delete of a version the other side changed since keeps that edit and records it.
    net.save(0, "KEPT.md", "edited on A");
    QCOMPARE(net[1].postJson("/api/drafts/delete", Json{{"filename", "KEPT.md"}}).status, 200);
    net.settle(2);

    for (int i = 0; i < 2; ++i) {
        QCOMPARE(draftText(net[i], "GONE.md"), QStringLiteral("<none>"));
        QCOMPARE(draftText(net[i], "OLD.md"), QStringLiteral("<none>"));
        QCOMPARE(draftText(net[i], "KEPT.md"), QStringLiteral("edited on A"));
    }
    QVERIFY(QFile::exists(net[1].server().archiveDir() + "/OLD.md"));
    QVERIFY(QFile::exists(net[0].server().trashDir() + "/GONE.md"));
    bool recorded = false;
    for (const Json &row : conflictsOf(net[0]))
        recorded = recorded || row["entity_id"] == Json("KEPT.md");
    QVERIFY(recorded);
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncNetwork::mediaTravelsAndMissingFilesFail()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    // An upload on the server without targets reaches the caller by pull.
    QCOMPARE(uploadMedia(net[1], "IDEA", "note.txt", "hello media").status, 200);
    net.settle(1);
    QCOMPARE(readWholeFile(net[0].server().mediaDir() + "/IDEA/original/note.txt").value_or(""),
             QByteArray("hello media"));

    // A media delete follows the same way.
    QCOMPARE(net[1].postJson("/api/media/delete", Json{{"idea", "IDEA"}, {"file", "original/note.txt"}}).status, 200);
    net.settle(1);
    QVERIFY(!QFile::exists(net[0].server().mediaDir() + "/IDEA/original/note.txt"));

    // A file the peer cannot serve is a failure for the dead-letter queue, not a success.
    ledgerOf(net[1]).recordSyncEntry("create", "IDEA/original/lost.bin", "media",
                                     Json{{"base_hash", ""},
                                          {"files", Json::array({Json{{"path", "IDEA/original/lost.bin"}, {"size", 4}}})}});
    net.cycle(0);
    QCOMPARE(net[0].get("/api/sync/dlq").json()["counts"]["pending"], Json(1));
}

// The server without sync targets records its edits at once, so the side that calls it pulls
// every one of them (six edits, one exchange each).
void TestServerSyncNetwork::serverWithoutTargetsDelivers()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    for (int i = 1; i <= 6; ++i) {
        if (i % 2)
            net.save(1, kIdea, QStringLiteral("edit %1").arg(i));
        else
            net[1].postJson("/api/sync/drafts/offline",
                            Json{{"entity_id", sstr(kIdea)}, {"content", sstr(QStringLiteral("edit %1").arg(i))}});
        net.cycle(0);
        QCOMPARE(draftText(net[0], kIdea), QStringLiteral("edit %1").arg(i));
    }
    QVERIFY(conflictCopies(net[0]).isEmpty());
}

void TestServerSyncNetwork::peerTokensReachOnlyTheExchange_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("open");
    QTest::newRow("sync status") << QByteArray("GET") << QByteArray("/api/sync/status") << true;
    QTest::newRow("ledger") << QByteArray("GET") << QByteArray("/api/sync/ledger") << true;
    QTest::newRow("changes") << QByteArray("GET") << QByteArray("/api/sync/changes") << true;
    QTest::newRow("file") << QByteArray("GET") << QByteArray("/api/sync/file?path=none") << true;
    QTest::newRow("pairing info") << QByteArray("GET") << QByteArray("/api/pairing/info") << false;
    QTest::newRow("drafts") << QByteArray("GET") << QByteArray("/api/drafts") << false;
    QTest::newRow("configuration") << QByteArray("POST") << QByteArray("/api/config") << false;
    QTest::newRow("pin") << QByteArray("GET") << QByteArray("/api/sync/pin") << false;
    QTest::newRow("revoke") << QByteArray("POST") << QByteArray("/api/sync/peers/revoke") << false;
    QTest::newRow("peers") << QByteArray("GET") << QByteArray("/api/sync/peers") << false;
    QTest::newRow("conflict resolution") << QByteArray("POST") << QByteArray("/api/sync/conflicts/resolve") << false;
    QTest::newRow("dead letters") << QByteArray("GET") << QByteArray("/api/sync/dlq") << false;
}

void TestServerSyncNetwork::peerTokensReachOnlyTheExchange()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(bool, open);
    TestServer host, caller;
    const QString token = pairAndRegister(caller, host);
    QVERIFY(!token.isEmpty());
    const HttpReply reply = host.client().request(
        method, target, {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}},
        method == "POST" ? QByteArray("{\"device_id\":\"x\"}") : QByteArray());
    if (open)
        QVERIFY2(reply.status != 401, qPrintable(QString::number(reply.status)));
    else
        QCOMPARE(reply.status, 401);
    // The server's own token still opens everything.
    QVERIFY(host.client().request(method, target, {{"Authorization", host.bearer()}, {"Content-Type", "application/json"}},
                                  method == "POST" ? QByteArray("{\"device_id\":\"x\"}") : QByteArray())
                .status
            != 401);
}

void TestServerSyncNetwork::peerCannotRepointSyncTargets()
{
    TestServer host, caller;
    const QString token = pairAndRegister(caller, host);
    const HttpReply reply = host.client().postJson(
        "/api/sync/changes",
        Json{{"action", "pair"}, {"device_id", "evil"}, {"remote_host", "127.0.0.1"}, {"remote_port", 9}},
        {{"Authorization", "Bearer " + token.toUtf8()}});
    QCOMPARE(reply.status, 401);
    const Json status = host.get("/api/sync/status").json();
    for (const Json &target : status["peers"])
        QVERIFY(target["device_id"] != Json("evil"));
    // A peer pushes and acknowledges only under its own device id.
    const HeaderList asPeer{{"Authorization", "Bearer " + token.toUtf8()}};
    QCOMPARE(host.client().postJson("/api/sync/ack", Json{{"seq", 5}, {"device_id", "another"}}, asPeer).status, 403);
    QCOMPARE(host.client().postJson("/api/sync/push", Json{{"device_id", "another"}, {"entries", Json::array()}}, asPeer).status,
             403);
    const Json own{{"device_id", sstr(ledgerOf(caller).deviceId())}, {"entries", Json::array()}};
    QCOMPARE(host.client().postJson("/api/sync/push", own, asPeer).status, 200);
    // The exchange itself stays open to the peer.
    const HttpReply changes = host.client().postJson("/api/sync/changes", Json{{"action", "get_changes"}},
                                                     {{"Authorization", "Bearer " + token.toUtf8()}});
    QCOMPARE(changes.status, 200);
}

QTEST_GUILESS_MAIN(TestServerSyncNetwork)
#include "test_server_sync_network.moc"
