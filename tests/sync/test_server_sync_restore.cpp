// A draft restored from the trash or the archive comes back on the peers too, where the removal
// had already arrived, and the network then stays still.
#include "sync_net.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

class TestServerSyncRestore : public QObject
{
    Q_OBJECT

private slots:
    void restoreReachesThePeer_data();
    void restoreReachesThePeer();
};

void TestServerSyncRestore::restoreReachesThePeer_data()
{
    // The two columns go together: "removal" is the API action that takes the draft away and
    // "folder" is where the restore call takes it back from, so each row pairs delete with trash
    // and archive with archive.
    QTest::addColumn<QByteArray>("removal");
    QTest::addColumn<QByteArray>("folder");
    QTest::newRow("trash") << QByteArray("delete") << QByteArray("trash");
    QTest::newRow("archive") << QByteArray("archive") << QByteArray("archive");
}

// Walks one draft through save, removal and restore on A, checking B after each settle; the last
// two ledger-size reads show that once the peers agree, a further settle adds no entries on B.
void TestServerSyncRestore::restoreReachesThePeer()
{
    QFETCH(QByteArray, removal);
    QFETCH(QByteArray, folder);
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    net.save(0, "IDEA.md", "kept idea");
    net.settle(2);
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("kept idea"));

    // The path is built from the row's data, so this one test covers both the delete and the
    // archive endpoint; each must answer 200 before B is checked.
    QCOMPARE(net[0].postJson("/api/drafts/" + removal, Json{{"filename", "IDEA.md"}}).status, 200);
    net.settle(2);
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("<none>"));

    QCOMPARE(net[0].postJson("/api/" + folder + "/restore", Json{{"filename", "IDEA.md"}}).status, 200);
    net.settle(2);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(draftText(net[i], "IDEA.md"), QStringLiteral("kept idea"));
    QVERIFY(net.converged());
    QVERIFY(conflictCopies(net[1]).isEmpty());
    const qint64 settled = net.ledgerSize(1);
    net.settle(2);
    // Nothing new is recorded by the extra settle, so the restore does not keep coming back
    // between the two servers.
    QCOMPARE(net.ledgerSize(1), settled);
}

QTEST_GUILESS_MAIN(TestServerSyncRestore)
#include "test_server_sync_restore.moc"
