// Files changed by hand in an idea's "original" media folder while the server runs travel like an
// upload or a media delete; what the server writes itself (uploads, files fetched for a peer, job
// outputs) is not recorded again and not sent back.
#include "sync_net.h"

#include <QFile>

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

QString mediaPath(TestServer &server, const QString &relative)
{
    return server.server().mediaDir() + "/" + relative;
}

void writeOnDisk(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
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
    writeOnDisk(mediaPath(net[0], idea + "/original/added.txt"), "added by hand");
    if (knownIdea)
        writeOnDisk(mediaPath(net[0], idea + "/original/clip.txt"), "UPLOADED BYTES");
    net.settle(2);
    QCOMPARE(mediaFiles(net[1]).value(idea + "/original/added.txt"), QByteArray("added by hand"));
    if (knownIdea)
        QCOMPARE(mediaFiles(net[1]).value(idea + "/original/clip.txt"), QByteArray("UPLOADED BYTES"));

    QVERIFY(QFile::remove(mediaPath(net[0], idea + "/original/added.txt")));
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
    writeOnDisk(mediaPath(net[0], "IDEA/transcripts/clip.txt"), "a transcript");
    QCOMPARE(net[0].client().request("POST", "/api/media/delete", {{"Authorization", net[0].bearer()}, {"Content-Type", "application/json"}},
                                     R"({"idea":"IDEA","file":"original/clip.txt"})").status, 200);
    net.settle(2);
    QVERIFY(!mediaFiles(net[1]).contains("IDEA/original/clip.txt"));
    QVERIFY(!mediaFiles(net[1]).contains("IDEA/transcripts/clip.txt"));
    QCOMPARE(mediaEntries(net[0], "IDEA/original/clip.txt"), 2);
    QCOMPARE(mediaEntries(net[1], "IDEA/original/clip.txt"), 2);
    QVERIFY(ledgersStayStill(net));
}

QTEST_GUILESS_MAIN(TestServerSyncMediaDiskEdits)
#include "test_server_sync_media_disk_edits.moc"
