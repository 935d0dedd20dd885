// Files changed by hand in an idea's "original" media folder while the server runs travel like an
// upload or a media delete; what the server writes itself (uploads, files fetched for a peer, job
// outputs) is not recorded again and not sent back.
#include "sync_net.h"

#include "sync/versions.h"

#include <QFile>

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

Json newestMediaEntry(TestServer &server, const QString &relative)
{
    const auto entry = ledgerOf(server).getLatestLedgerEntry(QStringLiteral("media"), relative);
    return entry ? *entry : Json();
}

QString baseOf(const Json &entry)
{
    return qstr(sync::parseMetadata(entry.value("metadata", Json()))["base_hash"].get<std::string>());
}

// A media delete through the dashboard's route, in the idea "IDEA".
int deleteMedia(TestServer &server, const QByteArray &file)
{
    return server.client()
        .request("POST", "/api/media/delete",
                 {{"Authorization", server.bearer()}, {"Content-Type", "application/json"}},
                 R"({"idea":"IDEA","file":")" + file + R"("})")
        .status;
}

qint64 mediaEntries(TestServer &server, const QString &relative)
{
    return qint64(ledgerOf(server).getLatestLedgerEntries(QStringLiteral("media"), relative, 100).size());
}

} // namespace

class TestServerSyncMediaDiskEdits : public QObject
{
    Q_OBJECT

private slots:
    void handEditsReachThePeer_data();
    void handEditsReachThePeer();
    void ownWritesAreNotRecordedTwice();
    void editsWhileDownReachThePeer_data();
    void editsWhileDownReachThePeer();
    void quietRestartRecordsNothing();
    void editAfterCrashBuildsOnRecordedEdit_data();
    void editAfterCrashBuildsOnRecordedEdit();
};

void TestServerSyncMediaDiskEdits::handEditsReachThePeer_data()
{
    QTest::addColumn<bool>("knownIdea"); // the idea's media folder existed before, or is made by hand
    QTest::newRow("folder of an upload") << true;
    QTest::newRow("folder made by hand") << false;
}

void TestServerSyncMediaDiskEdits::handEditsReachThePeer()
{
    QFETCH(bool, knownIdea);
    SyncNet net(2);
    linkBothWays(net, 0, 1);
    const QString idea = knownIdea ? QStringLiteral("CLIPS") : QStringLiteral("BY_HAND");
    if (knownIdea) {
        QCOMPARE(uploadMedia(net[0], idea.toUtf8(), "clip.txt", "uploaded bytes").status, 200);
        net.settle(2);
        QCOMPARE(mediaFiles(net[1]).value(idea + "/original/clip.txt"), QByteArray("uploaded bytes"));
    }

    // Added, and (for the upload) rewritten with the same size.
    writeByHand(mediaFilePath(net[0], idea + "/original/added.txt"), "added by hand");
    if (knownIdea)
        writeByHand(mediaFilePath(net[0], idea + "/original/clip.txt"), "UPLOADED BYTES");
    net.settle(2);
    QCOMPARE(mediaFiles(net[1]).value(idea + "/original/added.txt"), QByteArray("added by hand"));
    if (knownIdea)
        QCOMPARE(mediaFiles(net[1]).value(idea + "/original/clip.txt"), QByteArray("UPLOADED BYTES"));

    QVERIFY(QFile::remove(mediaFilePath(net[0], idea + "/original/added.txt")));
    net.settle(2);
    QVERIFY(!mediaFiles(net[1]).contains(idea + "/original/added.txt"));
    QCOMPARE(mediaFiles(net[0]), mediaFiles(net[1]));
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncMediaDiskEdits::ownWritesAreNotRecordedTwice()
{
    SyncNet net(2);
    linkBothWays(net, 0, 1);
    QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "uploaded bytes").status, 200);
    net.settle(2);
    net[0].server().syncService()->recordDiskChanges();
    net[1].server().syncService()->recordDiskChanges();
    QCOMPARE(mediaEntries(net[0], "IDEA/original/clip.txt"), 1);
    QCOMPARE(mediaEntries(net[1], "IDEA/original/clip.txt"), 1);
    // Outputs of jobs beside the original travel by their own rule (they are not recorded).
    writeByHand(mediaFilePath(net[0], "IDEA/transcripts/clip.txt"), "a transcript");
    QCOMPARE(deleteMedia(net[0], "original/clip.txt"), 200);
    net.settle(2);
    QVERIFY(!mediaFiles(net[1]).contains("IDEA/original/clip.txt"));
    QVERIFY(!mediaFiles(net[1]).contains("IDEA/transcripts/clip.txt"));
    QCOMPARE(mediaEntries(net[0], "IDEA/original/clip.txt"), 2);
    QCOMPARE(mediaEntries(net[1], "IDEA/original/clip.txt"), 2);
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncMediaDiskEdits::editsWhileDownReachThePeer_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("stopped") << false;
    QTest::newRow("killed") << true;
}

// Recordings added, replaced (also with the same size) and removed by hand while the server is
// down are recorded at the next start, each building on the version it replaced.
void TestServerSyncMediaDiskEdits::editsWhileDownReachThePeer()
{
    QFETCH(bool, killed);
    SyncNet net(2);
    linkBothWays(net, 0, 1);
    for (const QByteArray name : {"replaced.txt", "same_size.txt", "removed.txt", "kept.txt"})
        QCOMPARE(uploadMedia(net[0], "IDEA", name, "first bytes").status, 200);
    net.settle(2);
    QCOMPARE(mediaFiles(net[1]), mediaFiles(net[0]));

    const QString first = sync::textVersion(QStringLiteral("first bytes"));
    const QString media = net[0].server().mediaDir() + "/"; // no server while down
    const auto whileDown = [&] {
        writeByHand(media + "IDEA/original/replaced.txt", "replaced while down");
        writeByHand(media + "IDEA/original/same_size.txt", "FIRST BYTES");
        writeByHand(media + "IDEA/original/added.txt", "added while down");
        writeByHand(media + "NEW_IDEA/original/clip.txt", "in a new idea");
        QVERIFY(QFile::remove(media + "IDEA/original/removed.txt"));
    };
    if (killed)
        net[0].crashAndRestart(whileDown);
    else
        net[0].stopAndRestart(whileDown);
    if (QTest::currentTestFailed())
        return;

    const Json replaced = newestMediaEntry(net[0], "IDEA/original/replaced.txt");
    QCOMPARE(replaced["action"], Json("update"));
    QCOMPARE(baseOf(replaced), first);
    QCOMPARE(newestMediaEntry(net[0], "IDEA/original/same_size.txt")["action"], Json("update"));
    QCOMPARE(newestMediaEntry(net[0], "IDEA/original/added.txt")["action"], Json("create"));
    const Json removed = newestMediaEntry(net[0], "IDEA/original/removed.txt");
    QCOMPARE(removed["action"], Json("delete"));
    QCOMPARE(baseOf(removed), first);
    QCOMPARE(mediaEntries(net[0], "IDEA/original/kept.txt"), 1);

    net.settle(2);
    const QMap<QString, QByteArray> peer = mediaFiles(net[1]);
    QCOMPARE(peer.value("IDEA/original/replaced.txt"), QByteArray("replaced while down"));
    QCOMPARE(peer.value("IDEA/original/same_size.txt"), QByteArray("FIRST BYTES"));
    QCOMPARE(peer.value("IDEA/original/added.txt"), QByteArray("added while down"));
    QCOMPARE(peer.value("NEW_IDEA/original/clip.txt"), QByteArray("in a new idea"));
    QVERIFY(!peer.contains("IDEA/original/removed.txt"));
    QCOMPARE(peer, mediaFiles(net[0]));
    QVERIFY(net[1].get("/api/sync/conflicts").json()["conflicts"].empty());
    QVERIFY(ledgersStayStill(net));
}

// Restarts, stopped or killed, with no recording changed: nothing is recorded, on either side.
void TestServerSyncMediaDiskEdits::quietRestartRecordsNothing()
{
    SyncNet net(2);
    linkBothWays(net, 0, 1);
    QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "uploaded bytes").status, 200);
    QCOMPARE(uploadMedia(net[0], "IDEA", "gone.txt", "soon removed").status, 200);
    QCOMPARE(deleteMedia(net[0], "original/gone.txt"), 200);
    net.settle(2);
    const qint64 before0 = net.ledgerSize(0);
    const qint64 before1 = net.ledgerSize(1);
    net[0].stopAndRestart();
    net[0].crashAndRestart();
    net[1].crashAndRestart();
    net[1].stopAndRestart();
    QCOMPARE(net.ledgerSize(0), before0);
    QCOMPARE(net.ledgerSize(1), before1);
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncMediaDiskEdits::editAfterCrashBuildsOnRecordedEdit_data()
{
    QTest::addColumn<bool>("draft"); // or a recording
    QTest::newRow("draft") << true;
    QTest::newRow("recording") << false;
}

// A hand edit is recorded and pulled by the peer, then the server is killed before its next own
// exchange (which would keep what it saw on disk) and the file is edited again: the second edit builds on the first, so the peer takes
// it as a fast-forward, not as a conflict.
void TestServerSyncMediaDiskEdits::editAfterCrashBuildsOnRecordedEdit()
{
    QFETCH(bool, draft);
    SyncNet net(2);
    QVERIFY(net.link(1, 0)); // only the peer calls: the edited server never saves on its own cycle
    if (draft)
        QCOMPARE(net.save(0, "IDEA.md", "first").status, 200);
    else
        QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "first").status, 200);
    auto fileOf = [&](TestServer &server) {
        return draft ? server.server().draftsDir() + "/IDEA.md" : mediaFilePath(server, "IDEA/original/clip.txt");
    };
    const QString path = fileOf(net[0]);
    const QString peerPath = fileOf(net[1]);
    net.cycle(1);
    net.cycle(0); // keeps what it saw of the first version
    QCOMPARE(readWholeFile(peerPath).value_or(""), QByteArray("first"));

    writeByHand(path, "second, by hand");
    net[0].server().syncService()->recordDiskChanges(); // as when the edit settles
    net.cycle(1);
    QCOMPARE(readWholeFile(peerPath).value_or(""), QByteArray("second, by hand"));
    net[0].crashAndRestart([&] { writeByHand(path, "third, while down"); });
    if (QTest::currentTestFailed())
        return;
    net.cycle(1);
    QCOMPARE(readWholeFile(peerPath).value_or(""), QByteArray("third, while down"));
    QVERIFY(net[1].get("/api/sync/conflicts").json()["conflicts"].empty());
    QVERIFY(conflictCopies(net[1]).isEmpty());
}

QTEST_GUILESS_MAIN(TestServerSyncMediaDiskEdits)
#include "test_server_sync_media_disk_edits.moc"
