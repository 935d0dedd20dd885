// A recording replaced on two servers at once: neither version is lost. A change built on the
// version the other side holds replaces it; one built on another version is a conflict whose
// losing file stays beside the recording (listed, playable) in both conflict modes; a delete of a
// recording changed since keeps it. Files a peer sends with PUT /api/sync/file follow the rule.
#include "sync_net.h"

#include "sync/versions.h"

#include <QFile>

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

const QString kClip = QStringLiteral("IDEA/original/clip.txt");

// A recording replaced by hand, recorded as when the write settles.
void replaceRecording(TestServer &server, const QByteArray &bytes)
{
    writeByHand(mediaFilePath(server, kClip), bytes);
    server.server().syncService()->recordDiskChanges();
}

// A uploads the recording and B has it.
void shareFirstTake(SyncNet &net)
{
    QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "first take").status, 200);
    net.settle(1);
    QCOMPARE(mediaFiles(net[1]).value(kClip), QByteArray("first take"));
}

// The recordings of the idea, the live one and its copies, by name.
QMap<QString, QByteArray> recordings(TestServer &server)
{
    QMap<QString, QByteArray> files;
    const QMap<QString, QByteArray> all = mediaFiles(server);
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.key().startsWith(QLatin1String("IDEA/original/")))
            files.insert(it.key(), it.value());
    return files;
}

// Both versions are on every server, the copy beside the recording with its extension, and the
// conflict is listed: unresolved under "flag", decided (and the same everywhere) under "lww".
void verifyBothRecordingsKept(SyncNet &net, const QByteArray &one, const QByteArray &other, const QString &conflictMode)
{
    const bool flag = conflictMode == QLatin1String("flag");
    for (int i = 0; i < net.size(); ++i) {
        const QMap<QString, QByteArray> files = recordings(net[i]);
        QVERIFY2(files.contains(kClip), qPrintable(QString::number(i)));
        const QList<QByteArray> bytes = files.values();
        QVERIFY2(bytes.contains(one) && bytes.contains(other), qPrintable(QString::number(i)));
        bool copyListed = false;
        for (const QString &name : files.keys())
            copyListed |= name.contains(QLatin1String(".conflict.")) && name.endsWith(QLatin1String(".txt"));
        QVERIFY2(copyListed, qPrintable(files.keys().join(QLatin1Char(' '))));
        const Json conflicts = conflictsOf(net[i]);
        QVERIFY2(!conflicts.empty(), qPrintable(QString::number(i)));
        QCOMPARE(conflicts[0]["entity_type"], Json("media"));
        QCOMPARE(conflicts[0]["resolution"] == Json("unresolved"), flag);
        if (flag)
            QVERIFY(files.contains(qstr(conflicts[0]["conflict_file"].get<std::string>())));
    }
    if (!flag)
        QCOMPARE(recordings(net[0]), recordings(net[1]));
}

int putFile(TestServer &server, const QString &token, const QByteArray &query, const QByteArray &bytes)
{
    return server.client()
        .request("PUT", "/api/sync/file?path=" + QUrl::toPercentEncoding(kClip) + query,
                 {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/octet-stream"}}, bytes)
        .status;
}

} // namespace

class TestServerSyncMediaConflicts : public QObject
{
    Q_OBJECT

private slots:
    void concurrentChangesKeepBoth_data();
    void concurrentChangesKeepBoth();
    void oneSidedReplacementsFastForward();
    void sentFileMeetsChangedRecording_data();
    void sentFileMeetsChangedRecording();
    void putFileLooksAtWhatItReplaces();
    void flaggedConflictResolvedByHand_data();
    void flaggedConflictResolvedByHand();
    void oneChangeByTwoRoutesAtOnce_data();
    void oneChangeByTwoRoutesAtOnce();
};

void TestServerSyncMediaConflicts::concurrentChangesKeepBoth_data()
{
    QTest::addColumn<QString>("conflictMode");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("aDeletes"); // A deletes the recording instead of replacing it
    for (const bool aDeletes : {false, true})
        for (const char *mode : {"lww", "flag"})
            for (const bool aFirst : {true, false})
                QTest::addRow("%s, %s, %s timer first", aDeletes ? "delete" : "replace", mode, aFirst ? "A's" : "B's")
                    << QString::fromLatin1(mode) << aFirst << aDeletes;
}

// A and B change the recording between two cycles. Two replacements: both versions stay on both
// servers. A delete against a replacement: the replaced recording stays and the kept edit is listed.
void TestServerSyncMediaConflicts::concurrentChangesKeepBoth()
{
    QFETCH(QString, conflictMode);
    QFETCH(bool, aFirst);
    QFETCH(bool, aDeletes);
    SyncNet net(2, QStringLiteral("hybrid"), conflictMode);
    linkBothWays(net, 0, 1);
    shareFirstTake(net);
    if (QTest::currentTestFailed())
        return;

    if (aDeletes) {
        QVERIFY(QFile::remove(mediaFilePath(net[0], kClip)));
        net[0].server().syncService()->recordDiskChanges();
    } else {
        replaceRecording(net[0], "replaced on A");
    }
    replaceRecording(net[1], "replaced on B, longer");
    const int first = aFirst ? 0 : 1;
    net.cycle(first);
    net.cycle(1 - first);
    net.settle(2);

    if (aDeletes) {
        // A takes the replacement back; B refused the delete of what it had changed, and says so.
        for (int i = 0; i < net.size(); ++i)
            QCOMPARE(recordings(net[i]), (QMap<QString, QByteArray>{{kClip, "replaced on B, longer"}}));
        QVERIFY(!conflictsOf(net[1]).empty());
    } else {
        verifyBothRecordingsKept(net, "replaced on A", "replaced on B, longer", conflictMode);
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ledgersStayStill(net));
}

// One side replaces at a time, in turns: each change is a fast-forward on the other side.
void TestServerSyncMediaConflicts::oneSidedReplacementsFastForward()
{
    SyncNet net(2, QStringLiteral("hybrid"), QStringLiteral("flag"));
    linkBothWays(net, 0, 1);
    QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "take 0").status, 200);
    net.settle(1);
    for (int take = 1; take <= 4; ++take) {
        const QByteArray bytes = "take " + QByteArray::number(take) + (take % 2 ? "" : " (same server again)");
        replaceRecording(net[take % 2], bytes);
        net.settle(1);
        QCOMPARE(recordings(net[0]), (QMap<QString, QByteArray>{{kClip, bytes}}));
        QCOMPARE(recordings(net[1]), recordings(net[0]));
    }
    QVERIFY(conflictsOf(net[0]).empty());
    QVERIFY(conflictsOf(net[1]).empty());
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncMediaConflicts::sentFileMeetsChangedRecording_data()
{
    QTest::addColumn<QString>("conflictMode");
    QTest::newRow("lww") << QStringLiteral("lww");
    QTest::newRow("flag") << QStringLiteral("flag");
}

// Only A calls B, so B has no address to fetch from: A sends its file with PUT /api/sync/file.
// B replaced the recording meanwhile: the sent file does not overwrite B's, and both are kept.
void TestServerSyncMediaConflicts::sentFileMeetsChangedRecording()
{
    QFETCH(QString, conflictMode);
    SyncNet net(2, QStringLiteral("hybrid"), conflictMode);
    QVERIFY(net.link(0, 1));
    shareFirstTake(net);
    if (QTest::currentTestFailed())
        return;

    replaceRecording(net[0], "replaced on A");
    replaceRecording(net[1], "replaced on B, longer");
    net.settle(3);

    verifyBothRecordingsKept(net, "replaced on A", "replaced on B, longer", conflictMode);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ledgersStayStill(net));
}

// The route itself: a file sent over a version we do not hold is kept aside, not written;
// one over the version we hold, or from an older sender that names none, replaces it.
void TestServerSyncMediaConflicts::putFileLooksAtWhatItReplaces()
{
    SyncNet net(2);
    const QString token = pairAndRegister(net[0], net[1]);
    QVERIFY(!token.isEmpty());
    QCOMPARE(uploadMedia(net[1], "IDEA", "clip.txt", "held here").status, 200);
    const QByteArray held = sync::textVersion(QStringLiteral("held here")).toLatin1();
    const QByteArray other = sync::textVersion(QStringLiteral("another take")).toLatin1();

    QCOMPARE(putFile(net[1], token, "&base=" + other, "sent beside"), 200);
    QCOMPARE(recordings(net[1]).value(kClip), QByteArray("held here"));
    QVERIFY(QFile::exists(net[1].server().dataDir() + "/sync-incoming/"
                          + sync::textVersion(QStringLiteral("sent beside"))));
    QCOMPARE(putFile(net[1], token, "&base=" + held, "sent over it"), 200);
    QCOMPARE(recordings(net[1]).value(kClip), QByteArray("sent over it"));
    QCOMPARE(putFile(net[1], token, "", "from an older sender"), 200);
    QCOMPARE(recordings(net[1]).value(kClip), QByteArray("from an older sender"));
    QCOMPARE(recordings(net[1]).size(), 1);
}

void TestServerSyncMediaConflicts::flaggedConflictResolvedByHand_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QByteArray>("kept"); // on A, where the user decides
    QTest::newRow("remote") << QStringLiteral("remote") << QByteArray("replaced on B, longer");
    QTest::newRow("local") << QStringLiteral("local") << QByteArray("replaced on A");
}

// The user decides A's flagged conflict: every server ends with the chosen recording and no copy,
// the conflicts settled everywhere, without a new conflict.
void TestServerSyncMediaConflicts::flaggedConflictResolvedByHand()
{
    QFETCH(QString, resolution);
    QFETCH(QByteArray, kept);
    SyncNet net(2, QStringLiteral("hybrid"), QStringLiteral("flag"));
    linkBothWays(net, 0, 1);
    shareFirstTake(net);
    if (QTest::currentTestFailed())
        return;
    replaceRecording(net[0], "replaced on A");
    replaceRecording(net[1], "replaced on B, longer");
    net.settle(2);
    const Json conflicts = conflictsOf(net[0]);
    QCOMPARE(conflicts.size(), 1u);

    QCOMPARE(net[0].postJson("/api/sync/conflicts/resolve",
                             Json{{"conflict_id", conflicts[0]["id"]}, {"resolution", sstr(resolution)}})
                 .status,
             200);
    net.settle(2);
    for (int i = 0; i < net.size(); ++i) {
        QCOMPARE(recordings(net[i]), (QMap<QString, QByteArray>{{kClip, kept}}));
        for (const Json &conflict : conflictsOf(net[i]))
            QVERIFY(conflict["resolution"] != Json("unresolved"));
    }
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncMediaConflicts::oneChangeByTwoRoutesAtOnce_data()
{
    QTest::addColumn<bool>("cLater"); // C's replacement is the newer one, and stays
    QTest::newRow("A's replacement wins") << false;
    QTest::newRow("C's replacement wins") << true;
}

// C hears of A's replacement from A and, relayed, from B at the same time, while its own
// replacement is not yet sent: the change is applied once, with one copy, one conflict and one
// ledger entry, and the servers agree afterwards.
void TestServerSyncMediaConflicts::oneChangeByTwoRoutesAtOnce()
{
    QFETCH(bool, cLater);
    SyncNet net(3);
    QVERIFY(net.link(2, 0));
    QVERIFY(net.link(2, 1));
    QVERIFY(net.link(1, 0));
    QCOMPARE(uploadMedia(net[0], "IDEA", "clip.txt", "first take").status, 200);
    net.settle(2);
    for (int i = 0; i < net.size(); ++i)
        QCOMPARE(recordings(net[i]), (QMap<QString, QByteArray>{{kClip, "first take"}}));

    for (const int i : cLater ? QList<int>{0, 2} : QList<int>{2, 0})
        replaceRecording(net[i], i == 0 ? "replaced on A" : "replaced on C, longer");
    net.cycle(1); // B takes A's replacement and passes it on
    QCOMPARE(recordings(net[1]).value(kClip), QByteArray("replaced on A"));

    // What A and B would push to C: A's entry, and B's relay of it.
    const std::string version = sync::textVersion(QStringLiteral("replaced on A")).toStdString();
    auto entriesFor = [&](int i) {
        Json rows = Json::array();
        for (const Json &row : ledgerOf(net[i]).getUnsyncedFor(ledgerOf(net[2]).deviceId()))
            if (row["metadata"].get<std::string>().find(version) != std::string::npos)
                rows.push_back(row);
        return rows;
    };
    const Json fromA = entriesFor(0);
    const Json fromB = entriesFor(1);
    QCOMPARE(fromA.size(), 1u);
    QCOMPARE(fromB.size(), 1u);

    sync::SyncService &c = *net[2].server().syncService();
    const QString a = ledgerOf(net[0]).deviceId();
    const QString b = ledgerOf(net[1]).deviceId();
    // Both start before either ends: the first waits for A's file when the second arrives.
    auto both = [&]() -> QCoro::Task<Json> {
        auto first = c.receivePush(a, fromA);
        auto second = c.receivePush(b, fromB);
        const Json one = co_await first;
        const Json other = co_await second;
        co_return Json::array({one, other});
    };
    const Json replies = QCoro::waitFor(both());
    for (const Json &reply : replies)
        QCOMPARE(reply["failed"], Json::array());

    const QMap<QString, QByteArray> onC = recordings(net[2]);
    QCOMPARE(onC.size(), 2);
    QVERIFY(onC.values().contains("replaced on A") && onC.values().contains("replaced on C, longer"));
    QCOMPARE(onC.value(kClip), cLater ? QByteArray("replaced on C, longer") : QByteArray("replaced on A"));
    QCOMPARE(conflictsOf(net[2]).size(), 1u);
    int recorded = 0;
    for (const Json &entry : ledgerOf(net[2]).getLatestLedgerEntries(QStringLiteral("media"), kClip, 50))
        recorded += entry["device_id"] == Json(sstr(a)) && entry["metadata"].get<std::string>().find(version) != std::string::npos;
    QCOMPARE(recorded, 1);

    net.settle(3);
    verifyBothRecordingsKept(net, "replaced on A", "replaced on C, longer", QStringLiteral("lww"));
    for (int i = 0; i < net.size(); ++i)
        QCOMPARE(recordings(net[i]).size(), 2);
    QVERIFY(ledgersStayStill(net));
}

QTEST_GUILESS_MAIN(TestServerSyncMediaConflicts)
#include "test_server_sync_media_conflicts.moc"
