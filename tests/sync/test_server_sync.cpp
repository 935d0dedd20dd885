// Whole servers syncing over loopback: pairing by PIN, the ledger exchange in both directions
// without echoes, the legacy exchange, media downloads with resume, unreachable peers, failed
// pulls going to the dead-letter queue, and the sync engine missing.
#include "common/atomic_file.h"
#include "common/secrets.h"
#include "sync_net.h"
#include "sync/change_applier.h"
#include "sync/sync_ledger.h"
#include "sync/sync_service.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace murvel;
using namespace murvel::test;

namespace {

// Builds a Setup that writes the given mode into the server config. "hybrid" selects the ledger
// exchange, while the default mode uses the legacy one.
TestServer::Setup inMode(const char *mode)
{
    TestServer::Setup setup;
    setup.editConfig = [mode](Json &config) { config["mode"] = mode; };
    return setup;
}

// True while `path` is still the file `held` links to (an atomic save replaces it by another).
bool sameFile(const QString &path, const QString &held)
{
    struct stat now {}, before {};
    // Compares the inode numbers behind the two names. Both stat calls must succeed, so a missing
    // path counts as a changed file.
    return ::stat(QFile::encodeName(path).constData(), &now) == 0
        && ::stat(QFile::encodeName(held).constData(), &before) == 0 && now.st_ino == before.st_ino;
}

// A second name for the file, so its inode is not reused while we compare.
void hold(const QString &path)
{
    // A leftover .held link would make link() fail, so it is removed first.
    QFile::remove(path + ".held");
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".held").constData()) == 0);
}

} // namespace

class TestServerSync : public QObject
{
    Q_OBJECT

private slots:
    void pairingByPin();
    void wrongGuessesUseUpThePin();
    void ledgerExchangeBothWaysWithoutEchoes();
    void legacyExchangeCarriesCaptures();
    void idleExchangeWritesNoFiles();
    void unreachablePeersInTheStatus();
    void failedPullGoesToDeadLetterQueue();
    void pushTheReceiverCannotApplyIsKept_data();
    void pushTheReceiverCannotApplyIsKept();
    void mediaDownloadResumesAndSkipsComplete();
    void syncFileRouteStaysInMedia_data();
    void syncFileRouteStaysInMedia();
    void sentFilesStayInOriginals_data();
    void sentFilesStayInOriginals();
    void withoutLedgerRoutesAnswer503();
    void unusableIntervalFallsBackToDefault_data();
    void unusableIntervalFallsBackToDefault();
    void removalKeepsOlderRemovedFile_data();
    void removalKeepsOlderRemovedFile();
};

void TestServerSync::pairingByPin()
{
    TestServer host, caller;
    // The PIN reply gives a six-digit PIN and the 300-second lifetime the pairing service keeps.
    const Json pinReply = host.get("/api/sync/pin").json();
    const QString pin = qstr(pinReply["pin"].get<std::string>());
    QCOMPARE(pin.size(), 6);
    QCOMPARE(pinReply["expires_in_seconds"], Json(300));

    const Json request{{"pin", sstr(pin)}, {"device_id", "dev-1"}, {"device_name", "Laptop"}, {"platform", "linux"}};
    // A wrong PIN is refused with 403 and a fixed error body before the real one is tried.
    const HttpReply wrong = host.client().postJson("/api/sync/pair", Json{{"pin", "x"}, {"device_id", "dev-1"}});
    QCOMPARE(wrong.status, 403);
    QCOMPARE(wrong.json(), (Json{{"success", false}, {"error", "Invalid or expired PIN"}}));

    const HttpReply paired =
        host.client().postJson("/api/sync/pair", request, {{"X-Forwarded-For", "10.1.2.3:5555"}});
    QCOMPARE(paired.status, 200);
    const Json answer = paired.json();
    QCOMPARE(answer["success"], Json(true));
    QCOMPARE(answer["server_device_id"], Json(sstr(ledgerOf(host).deviceId())));
    const QString token = qstr(answer["auth_token"].get<std::string>());
    // The issued token has a fixed length of 43 characters.
    QCOMPARE(token.size(), 43);
    QCOMPARE(host.client().postJson("/api/sync/pair", request).status, 403); // a PIN pairs once

    // The token opens the API as a bearer header, never in the query.
    const QByteArray bearer = "Bearer " + token.toUtf8();
    QCOMPARE(host.client().get("/api/sync/status", {{"Authorization", bearer}}).status, 200);
    QCOMPARE(host.client().get("/api/drafts", {{"Authorization", bearer}}).status, 401); // the exchange only
    QCOMPARE(host.client().get("/api/sync/status?token=" + token.toUtf8()).status, 401);

    const Json peers = host.get("/api/sync/peers").json()["peers"];
    QCOMPARE(peers.size(), 1u);
    QCOMPARE(peers[0]["device_id"], Json("dev-1"));
    QCOMPARE(peers[0]["host"], Json("10.1.2.3"));
    QCOMPARE(peers[0]["port"], Json(host.config().port()));
    // The listed peer never exposes its token.
    QVERIFY(!peers[0].contains("auth_token"));

    // At rest the ledger keeps only the token's SHA-256.
    SQLite::Database db(sstr(ledgerOf(host).path()));
    SQLite::Statement stored(db, "SELECT auth_token FROM peers");
    QVERIFY(stored.executeStep());
    QCOMPARE(qstr(stored.getColumn(0).getString()), sha256Hex(token.toUtf8()));

    // Revoke needs a device_id, so an empty object gets 400.
    QCOMPARE(host.postJson("/api/sync/peers/revoke", Json::object()).status, 400);
    const HttpReply revoked = host.postJson("/api/sync/peers/revoke", Json{{"device_id", "dev-1"}});
    QCOMPARE(revoked.json(), (Json{{"status", "revoked"}, {"device_id", "dev-1"}}));
    // After revoking, the old bearer token gets 401 and the peer list is empty.
    QCOMPARE(host.client().get("/api/sync/status", {{"Authorization", bearer}}).status, 401);
    QVERIFY(host.get("/api/sync/peers").json()["peers"].empty());
}

void TestServerSync::wrongGuessesUseUpThePin()
{
    TestServer host;
    const QString pin = qstr(host.get("/api/sync/pin").json()["pin"].get<std::string>());
    // Picks a wrong PIN that cannot equal the real one, even when the real one is 000000.
    const QString wrong = pin == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    // Five misses without a device_id still count. After them the correct PIN is refused and no
    // peer is stored.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(host.client().postJson("/api/sync/pair", Json{{"pin", sstr(wrong)}}).status, 403);
    QCOMPARE(host.client().postJson("/api/sync/pair", Json{{"pin", sstr(pin)}, {"device_id", "d"}}).status, 403);
    QVERIFY(ledgerOf(host).getPeers().empty());
}

void TestServerSync::ledgerExchangeBothWaysWithoutEchoes()
{
    TestServer a(inMode("hybrid")), b(inMode("hybrid"));
    // Pairing both ways makes each server a sync target of the other.
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    QVERIFY(!pairAndRegister(b, a).isEmpty());

    // An offline edit on A reaches B with its text.
    const HttpReply saved = a.postJson("/api/sync/drafts/offline",
                                       Json{{"entity_id", "idea.md"}, {"content", "first"}, {"action", "create"}});
    QCOMPARE(saved.json()["pending_drafts"], Json(0)); // in the ledger at once
    // A cycle on A alone carries A's entry to B.
    runCycle(a);
    QCOMPARE(draftText(b, "idea.md"), QStringLiteral("first"));
    QCOMPARE(a.get("/api/sync/status").json()["message"], Json("Synced with 1 peer(s)"));

    // B edits later; the edit travels back without a conflict.
    b.postJson("/api/sync/drafts/offline", Json{{"entity_id", "idea.md"}, {"content", "second"}});
    runCycle(b);
    QCOMPARE(draftText(a, "idea.md"), QStringLiteral("second"));

    // More cycles change nothing: no echoes, no conflicts, the ledgers stop growing.
    runCycle(a);
    runCycle(b);
    const qint64 seqA = ledgerOf(a).maxSeq(), seqB = ledgerOf(b).maxSeq();
    for (int i = 0; i < 3; ++i) {
        runCycle(a);
        runCycle(b);
    }
    // The highest sequence numbers stay the same after three more rounds. This shows that applying
    // a received entry records nothing that would be sent back.
    QCOMPARE(ledgerOf(a).maxSeq(), seqA);
    QCOMPARE(ledgerOf(b).maxSeq(), seqB);
    QVERIFY(conflictCopies(a).isEmpty());
    QVERIFY(conflictCopies(b).isEmpty());
    QCOMPARE(draftText(a, "idea.md"), QStringLiteral("second"));
    QCOMPARE(draftText(b, "idea.md"), QStringLiteral("second"));
    const Json status = b.get("/api/sync/status").json();
    QCOMPARE(status["status"], Json("idle"));
    QCOMPARE(status["is_online"], Json(true));
    QCOMPARE(status["unresolved_conflicts"], Json(0));
    QVERIFY(!status["peers"][0].contains("token"));
    QVERIFY(QFile::exists(a.appDir() + "/murvelbox_seq_watermarks.json"));
    QVERIFY(QFile::exists(a.appDir() + "/murvelbox_peers.json"));
}

void TestServerSync::legacyExchangeCarriesCaptures()
{
    TestServer a, b; // the default mode uses the legacy change exchange
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    QVERIFY(!pairAndRegister(b, a).isEmpty());
    const Json capture{{"entity_type", "draft"}, {"entity_id", "captured.md"},
                       {"metadata", Json{{"content", "from the phone"}}}};
    // A capture is queued and also applied locally at once, as the next line shows.
    QCOMPARE(a.postJson("/api/sync/capture", capture).json(), (Json{{"status", "queued"}, {"queue_size", 1}}));
    QCOMPARE(draftText(a, "captured.md"), QStringLiteral("from the phone"));
    QCOMPARE(a.get("/api/sync/queue").json()["count"], Json(1));

    // The cycle drains the queue, and B's ledger receives exactly one entry.
    runCycle(a);
    QCOMPARE(a.get("/api/sync/queue").json()["count"], Json(0));
    QCOMPARE(draftText(b, "captured.md"), QStringLiteral("from the phone"));
    QCOMPARE(ledgerOf(b).getChangesSince(std::nullopt).size(), 1u);

    // A device that is not a sync target cannot push changes.
    const HttpReply stranger = b.postJson("/api/sync/changes", Json{{"device_id", "nobody"}, {"changes", Json::array()}});
    QCOMPARE(stranger.json(), (Json{{"error", "Unknown device. Pair first."}, {"applied", 0}}));
    // A body with an unknown action gets an error that names the action.
    QCOMPARE(b.postJson("/api/sync/changes", Json{{"action", "dance"}}).json(),
             (Json{{"error", "Unknown sync action: dance"}}));
}

// An exchange that carries nothing leaves the peer and watermark files alone; one that moves
// entries saves them.
void TestServerSync::idleExchangeWritesNoFiles()
{
    TestServer a(inMode("hybrid")), b(inMode("hybrid"));
    // Only A registers B, so A pulls B's saves during its own cycle.
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    b.postJson("/api/drafts/save", Json{{"filename", "idea.md"}, {"content", "first"}});
    runCycle(a);
    QCOMPARE(draftText(a, "idea.md"), QStringLiteral("first"));
    const QString peers = a.appDir() + "/murvelbox_peers.json";
    const QString marks = a.appDir() + "/murvelbox_seq_watermarks.json";
    // Hard links keep the current inodes, so the later sameFile checks can tell whether a save
    // replaced either file.
    hold(peers);
    hold(marks);
    // Three cycles with nothing new on B must leave both files untouched.
    for (int i = 0; i < 3; ++i)
        runCycle(a);
    QVERIFY(sameFile(peers, peers + ".held"));
    QVERIFY(sameFile(marks, marks + ".held"));
    QCOMPARE(a.get("/api/sync/status").json()["status"], Json("idle"));

    b.postJson("/api/drafts/save", Json{{"filename", "idea.md"}, {"content", "second"}});
    // A real change pulled from B rewrites both files.
    runCycle(a);
    QCOMPARE(draftText(a, "idea.md"), QStringLiteral("second"));
    QVERIFY(!sameFile(marks, marks + ".held"));
    QVERIFY(!sameFile(peers, peers + ".held"));
    const auto saved = parseJson(*readWholeFile(marks));
    // The saved watermark for B's device equals B's highest sequence number, so the pulled entry
    // counts as seen.
    QCOMPARE((*saved)[sstr(ledgerOf(b).deviceId())], Json(ledgerOf(b).maxSeq()));
}

void TestServerSync::unreachablePeersInTheStatus()
{
    TestServer a(inMode("hybrid")), b;
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    // A second target on a closed port.
    a.postJson("/api/sync/changes", Json{{"action", "pair"}, {"device_id", "gone"}, {"device_name", "Gone"},
                                         {"remote_host", "127.0.0.1"}, {"remote_port", 9}});
    runCycle(a);
    Json status = a.get("/api/sync/status").json();
    QCOMPARE(status["message"], Json("Synced (1/2 peers)"));
    QCOMPARE(status["is_online"], Json(true));

    // Revoking A's token makes B answer 401, which counts as unreachable.
    b.postJson("/api/sync/peers/revoke", Json{{"device_id", sstr(ledgerOf(a).deviceId())}});
    // With B refusing and port 9 closed, no target answers, so the status turns to error and
    // offline.
    runCycle(a);
    status = a.get("/api/sync/status").json();
    QCOMPARE(status["status"], Json("error"));
    QCOMPARE(status["message"], Json("All peers unreachable"));
    QCOMPARE(status["is_online"], Json(false));
}

void TestServerSync::failedPullGoesToDeadLetterQueue()
{
    TestServer a(inMode("hybrid")), b;
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    sync::SyncLedger &remote = ledgerOf(b);
    // This path points outside the drafts folder and cannot be applied. The next entry is an
    // ordinary create.
    remote.recordSyncEntry("update", "../escape.md", "draft", Json{{"content", "evil"}});
    remote.recordSyncEntry("create", "fine.md", "draft", Json{{"content", "fine"}});

    runCycle(a);
    QVERIFY(!QFile::exists(a.appDir() + "/escape.md"));
    QCOMPARE(draftText(a, "fine.md"), QStringLiteral("fine"));
    // The watermark moves past both entries, to 2, because the failed entry is parked in the
    // dead-letter queue and does not hold back the pull.
    QCOMPARE(a.server().syncService()->watermark(remote.deviceId()), 2);
    const Json dlq = a.get("/api/sync/dlq").json();
    // One item is pending, none is retrying and none is permanent.
    QCOMPARE(dlq["counts"], (Json{{"pending", 1}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 1}}));
    // The status message also counts the queue, as "(1 DLQ)".
    QVERIFY(a.get("/api/sync/status").json()["message"].get<std::string>().find("(1 DLQ)") != std::string::npos);
    const auto retryable = a.server().syncService()->deadLetterQueue()->getRetryable();
    QVERIFY(retryable.isEmpty()); // not before its first 30 seconds
    // The acknowledgement marked both entries as held by A.
    QVERIFY(remote.getUnsyncedFor(ledgerOf(a).deviceId()).empty());

    // Retry needs an id, so an empty object gets 400.
    QCOMPARE(a.postJson("/api/sync/dlq/retry", Json::object()).status, 400);
    QCOMPARE(a.postJson("/api/sync/dlq/dismiss", Json{{"id", 1}}).json(), (Json{{"status", "dismissed"}, {"id", 1}}));
    QCOMPARE(a.get("/api/sync/dlq").json()["counts"]["total"], Json(1)); // only permanent failures go
}

void TestServerSync::pushTheReceiverCannotApplyIsKept_data()
{
    QTest::addColumn<bool>("receiverCanStore");
    QTest::newRow("the file is sent") << true;
    QTest::newRow("the receiver cannot store it") << false;
}

void TestServerSync::pushTheReceiverCannotApplyIsKept()
{
    QFETCH(bool, receiverCanStore);
    // Only A calls out: B knows A from the pairing but has no address to fetch A's upload from,
    // so A sends the file itself and pushes the entry again.
    TestServer a(inMode("hybrid")), b(inMode("hybrid"));
    QVERIFY(!pairAndRegister(a, b).isEmpty());
    if (!receiverCanStore) // a file where the idea's media folder would go
        writeFileAtomic(b.server().mediaDir() + "/MEDIA", "in the way");
    // The upload goes to the idea folder MEDIA. When a plain file already holds that name on B, B
    // cannot create MEDIA/original.
    QCOMPARE(uploadMedia(a, "MEDIA", "clip.txt", "bytes of the clip").status, 200);
    QCOMPARE(a.postJson("/api/drafts/new", Json{{"title", "Beside the clip"}}).status, 200);

    runCycle(a);
    const auto received = readWholeFile(b.server().mediaDir() + "/MEDIA/original/clip.txt");
    QCOMPARE(received.has_value(), receiverCanStore);
    if (receiverCanStore) {
        QCOMPARE(*received, QByteArray("bytes of the clip"));
        // B's ledger records the received file once, under its path inside the media folder.
        QCOMPARE(ledgerOf(b).getLatestLedgerEntries("media", "MEDIA/original/clip.txt", 10).size(), 1u);
    }
    // What was not delivered is not taken as delivered: it waits in A's dead-letter queue.
    QCOMPARE(a.get("/api/sync/dlq").json()["counts"]["pending"], Json(receiverCanStore ? 0 : 1));
    // Either way, A's ledger keeps nothing unsynced for B.
    QVERIFY(ledgerOf(a).getUnsyncedFor(ledgerOf(b).deviceId()).empty());
    // The draft beside it arrived.
    QCOMPARE(a.get("/api/drafts").json().size(), b.get("/api/drafts").json().size());
    // Nothing travels back or again.
    const qint64 settledA = ledgerOf(a).maxSeq(), settledB = ledgerOf(b).maxSeq();
    // Two more cycles must not raise either highest sequence number.
    runCycle(a);
    runCycle(a);
    QCOMPARE(ledgerOf(a).maxSeq(), settledA);
    QCOMPARE(ledgerOf(b).maxSeq(), settledB);
}

void TestServerSync::mediaDownloadResumesAndSkipsComplete()
{
    TestServer a, b;
    // 300 KiB of random bytes from a fixed seed, so every run sends the same data.
    QByteArray clip(300 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).generate(clip.begin(), clip.end());
    QDir().mkpath(b.server().mediaDir() + "/idea");
    writeFileAtomic(b.server().mediaDir() + "/idea/clip.bin", clip);

    // A partial file whose bytes differ from the source: only a range request keeps them.
    const QString target = a.server().mediaDir() + "/idea/clip.bin";
    QDir().mkpath(a.server().mediaDir() + "/idea");
    // 1000 bytes of X stand in for a partly downloaded copy.
    writeFileAtomic(target, QByteArray(1000, 'X'));

    sync::SyncPeer peer;
    peer.deviceId = ledgerOf(b).deviceId();
    peer.host = QStringLiteral("127.0.0.1");
    peer.port = b.port();
    peer.token = b.token();
    // The second entry points outside the media folder and must be skipped.
    const Json files = Json::array({Json{{"path", "idea/clip.bin"}, {"size", clip.size()}},
                                    Json{{"path", "../outside.bin"}, {"size", 3}}});
    sync::ChangeApplier &applier = a.server().syncService()->applier();
    QCoro::waitFor(applier.applyMediaChange("create", "idea/clip.bin", Json{{"files", files}}, peer));
    // In numbers: the file keeps its 1000 local bytes and adds the source from offset 1000 on,
    // which is 300 * 1024 - 1000 more bytes. Only the missing tail was fetched.
    QCOMPARE(readWholeFile(target).value_or(""), QByteArray(1000, 'X') + clip.mid(1000));
    QVERIFY(!QFile::exists(a.appDir() + "/outside.bin"));

    // A file of the expected size is not fetched again.
    const QByteArray local = QByteArray(clip.size(), 'L');
    writeFileAtomic(target, local);
    QCoro::waitFor(applier.applyMediaChange("update", "idea/clip.bin", Json{{"files", files}}, peer));
    // The local file already has the listed size, so its L bytes are kept.
    QCOMPARE(readWholeFile(target).value_or(""), local);

    // A delete stays inside the media folder.
    writeFileAtomic(a.appDir() + "/keep.bin", "keep");
    // The path in the metadata points outside the media folder, so keep.bin is not removed.
    QCoro::waitFor(applier.applyMediaChange("delete", "x", Json{{"path", "../keep.bin"}}, peer));
    QVERIFY(QFile::exists(a.appDir() + "/keep.bin"));
    // Without a path in the metadata, the entity id idea/clip.bin names the file that is deleted.
    QCoro::waitFor(applier.applyMediaChange("delete", "idea/clip.bin", Json::object(), peer));
    QVERIFY(!QFile::exists(target));
}

void TestServerSync::sentFilesStayInOriginals_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("an upload's place") << QByteArray("idea/original/a.txt") << 200;
    // Only a file under an idea's original folder is taken. A job output folder, a path going up,
    // the media root and a hidden name get 400, and a path through a link that leaves the media
    // folder gets 403.
    QTest::newRow("a job's output") << QByteArray("idea/audio/a.wav") << 400;
    QTest::newRow("up and out") << QByteArray("../original/a.txt") << 400;
    QTest::newRow("the media folder itself") << QByteArray("a.txt") << 400;
    QTest::newRow("a hidden name") << QByteArray("idea/original/.a.txt") << 400;
    QTest::newRow("through a link out") << QByteArray("out/original/a.txt") << 403;
}

// PUT /api/sync/file takes a peer's file only where uploads go, inside the media folder.
void TestServerSync::sentFilesStayInOriginals()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    TestServer server;
    QTemporaryDir outside;
    // A link named out inside the media folder points to a directory outside it, for the last row.
    QVERIFY(QFile::link(outside.path(), server.server().mediaDir() + "/out"));
    const HttpReply reply = server.client().request(
        "PUT", "/api/sync/file?path=" + QUrl::toPercentEncoding(QString::fromUtf8(path)),
        {{"Authorization", server.bearer()}, {"Content-Type", "application/octet-stream"}}, "sent bytes");
    QCOMPARE(reply.status, status);
    // The file exists under the media folder only when the PUT succeeded.
    QCOMPARE(readWholeFile(server.server().mediaDir() + "/" + QString::fromUtf8(path)).has_value(), status == 200);
    QVERIFY(!QFile::exists(outside.path() + "/original/a.txt"));
    // Without the bearer header, the PUT is refused with 401.
    QCOMPARE(server.client().request("PUT", "/api/sync/file?path=idea/original/b.txt", {}, "x").status, 401);
}

void TestServerSync::syncFileRouteStaysInMedia_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("served") << QByteArray("/api/sync/file?path=idea/a.txt") << 200;
    // No path or an empty path gives 400, and a missing file gives 404. Paths that leave the media
    // folder get 403, whether written plainly, percent-encoded or absolute.
    QTest::newRow("missing path") << QByteArray("/api/sync/file") << 400;
    QTest::newRow("empty path") << QByteArray("/api/sync/file?path=") << 400;
    QTest::newRow("missing file") << QByteArray("/api/sync/file?path=idea/none.txt") << 404;
    QTest::newRow("configuration") << QByteArray("/api/sync/file?path=../murvelbox_config.json") << 403;
    QTest::newRow("ledger") << QByteArray("/api/sync/file?path=..%2Fsync_ledger.db") << 403;
    QTest::newRow("absolute") << QByteArray("/api/sync/file?path=%2Fetc%2Fpasswd") << 403;
}

void TestServerSync::syncFileRouteStaysInMedia()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    TestServer server;
    QDir().mkpath(server.server().mediaDir() + "/idea");
    writeFileAtomic(server.server().mediaDir() + "/idea/a.txt", "0123456789");
    const HttpReply reply = server.get(target);
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QCOMPARE(reply.body, QByteArray("0123456789"));
        // A range from byte 4 returns 206 and the part of "0123456789" from offset 4 on, which is
        // "456789".
        const HttpReply range = server.client().get(target, {{"Authorization", server.bearer()}, {"Range", "bytes=4-"}});
        QCOMPARE(range.status, 206);
        QCOMPARE(range.body, QByteArray("456789"));
    }
}

void TestServerSync::withoutLedgerRoutesAnswer503()
{
    TestServer::Setup setup;
    // A directory named sync_ledger.db keeps the ledger from opening as a database, so the sync
    // engine fails to start.
    setup.prepareAppDir = [](const QString &appDir) { QDir(appDir).mkpath(QStringLiteral("sync_ledger.db")); };
    TestServer server(setup);
    // The failure is logged exactly once.
    QVERIFY(server.console().filter(QStringLiteral("[--] Sync engine init failed: ")).size() == 1);
    // Each sync route answers 503 with the same error body while the engine is missing.
    for (const QByteArray target : {"/api/sync/status", "/api/sync/peers", "/api/sync/ledger", "/api/sync/dlq"}) {
        const HttpReply reply = server.get(target);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json(), (Json{{"error", "Sync not available"}}));
    }
    // Pairing also answers 503.
    QCOMPARE(server.client().postJson("/api/sync/pair", Json{{"pin", "123456"}}).status, 503);
    QCOMPARE(server.get("/api/sync/file?path=none.txt").status, 404); // needs no sync component
}

void TestServerSync::unusableIntervalFallsBackToDefault_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("shown");
    // A zero or negative sync_interval falls back to 60 seconds, and a positive one is kept as
    // given.
    QTest::newRow("zero would spin") << 0 << "interval: 60s";
    QTest::newRow("negative") << -5 << "interval: 60s";
    QTest::newRow("kept") << 90 << "interval: 90s";
}

void TestServerSync::unusableIntervalFallsBackToDefault()
{
    QFETCH(int, interval);
    QFETCH(QString, shown);
    TestServer::Setup setup;
    setup.editConfig = [interval](Json &config) { config["sync_interval"] = interval; };
    TestServer server(setup);
    // The console line that announces the engine start shows the interval actually used.
    QCOMPARE(server.console().filter(QStringLiteral("[OK] Sync engine started (") + shown).size(), 1);
}

void TestServerSync::removalKeepsOlderRemovedFile_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("archive") << QStringLiteral("archive");
}

// A draft removed, made again under the same name and removed again: the peer keeps both removed
// texts, the newer one under the next free name, as the removing server does.
void TestServerSync::removalKeepsOlderRemovedFile()
{
    QFETCH(QString, action);
    // Two servers, with server 0 linked to server 1.
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    const QString idea = QStringLiteral("IDEA.md");
    // Each round saves the draft on server 0, checks that it reached server 1, then removes it on
    // server 0 and lets that spread.
    for (const QString &text : {QStringLiteral("first life"), QStringLiteral("second life")}) {
        QCOMPARE(net.save(0, idea, text).status, 200);
        net.settle(1);
        QCOMPARE(draftText(net[1], idea), text);
        QCOMPARE(net[0].postJson("/api/drafts/" + action.toUtf8(), Json{{"filename", sstr(idea)}}).status, 200);
        net.settle(1);
    }
    for (int i = 0; i < net.size(); ++i) {
        const QString folder =
            action == QLatin1String("delete") ? net[i].server().trashDir() : net[i].server().archiveDir();
        // Both servers end with the first removed text under IDEA.md and the second under
        // IDEA_1.md, and with no live draft.
        QCOMPARE(readWholeFile(folder + "/IDEA.md").value_or("<none>"), QByteArray("first life"));
        QCOMPARE(readWholeFile(folder + "/IDEA_1.md").value_or("<none>"), QByteArray("second life"));
        QCOMPARE(draftText(net[i], idea), QStringLiteral("<none>"));
    }
    // After all of this, the ledgers must not keep growing.
    QVERIFY(ledgersStayStill(net));
}

QTEST_GUILESS_MAIN(TestServerSync)
#include "test_server_sync.moc"
