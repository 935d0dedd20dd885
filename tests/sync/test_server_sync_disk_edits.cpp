// Draft files changed on disk while the server runs (an editor saving, a file removed by hand)
// enter the ledger like a route's change: peers get them, a concurrent peer edit becomes a listed
// conflict, and what the server writes itself is neither recorded twice nor echoed back.
#include "sync_net.h"

#include "sync/versions.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;
using murvel::sync::textVersion;

namespace {

const QString kIdea = QStringLiteral("IDEA.md");

QString draftPath(TestServer &server, const QString &name)
{
    return server.server().draftsDir() + "/" + name;
}

// How an editor puts the file down: over the old bytes, or a new file renamed over it.
void editOnDisk(TestServer &server, const QString &name, const QString &text, bool renameOver)
{
    const QString path = draftPath(server, name);
    QFile file(renameOver ? path + ".tmp~" : path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    if (renameOver)
        QVERIFY(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
}

// The server's ledger entries for the draft, oldest first.
Json entriesFor(TestServer &server, const QString &name)
{
    Json entries = ledgerOf(server).getLatestLedgerEntries(QStringLiteral("draft"), name, 100);
    std::reverse(entries.begin(), entries.end());
    return entries;
}

Json metadataOf(const Json &entry)
{
    return Json::parse(entry["metadata"].get<std::string>());
}

// Reads the change notices now, as the settle timer would later.
void noticeNow(TestServer &server)
{
    server.server().syncService()->recordDiskChanges();
}

} // namespace

class TestServerSyncDiskEdits : public QObject
{
    Q_OBJECT

private slots:
    void diskEditReachesPeer_data();
    void diskEditReachesPeer();
    void diskDeleteReachesPeer();
    void diskEditMeetsPeerEdit_data();
    void diskEditMeetsPeerEdit();
    void ownWritesAreNotRecordedTwice();
    void notDraftsAreIgnored();
};

void TestServerSyncDiskEdits::diskEditReachesPeer_data()
{
    QTest::addColumn<bool>("aCalls");     // A pushes to B, or B pulls from A
    QTest::addColumn<bool>("renameOver");
    QTest::newRow("pushed, written in place") << true << false;
    QTest::newRow("pushed, renamed over") << true << true;
    QTest::newRow("pulled, written in place") << false << false;
    QTest::newRow("pulled, renamed over") << false << true;
}

void TestServerSyncDiskEdits::diskEditReachesPeer()
{
    QFETCH(bool, aCalls);
    QFETCH(bool, renameOver);
    SyncNet net(2);
    QVERIFY(aCalls ? net.link(0, 1) : net.link(1, 0));
    QCOMPARE(net.save(0, kIdea, "from the dashboard").status, 200);
    net.settle(2);
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("from the dashboard"));

    editOnDisk(net[0], kIdea, "from an editor", renameOver);
    net.settle(2);
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("from an editor"));
    QVERIFY(conflictCopies(net[1]).isEmpty());

    // Recorded once, on A, as an update of the version A's ledger knew.
    const Json entries = entriesFor(net[0], kIdea);
    QCOMPARE(entries.size(), 2u);
    QCOMPARE(entries[1]["action"], Json("update"));
    QCOMPARE(entries[1]["device_id"], Json(sstr(ledgerOf(net[0]).deviceId())));
    QCOMPARE(metadataOf(entries[1])["base_hash"], Json(sstr(textVersion(QStringLiteral("from the dashboard")))));
    QCOMPARE(metadataOf(entries[1])["content"], Json("from an editor"));
    // B's applied copy is not taken for an edit of B's and sent back.
    QCOMPARE(entriesFor(net[1], kIdea).size(), 2u);
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncDiskEdits::diskDeleteReachesPeer()
{
    SyncNet net(3);
    // A star around server 0: the removal travels on to the server that never talks to 1.
    QVERIFY(net.link(1, 0));
    QVERIFY(net.link(2, 0));
    net.save(1, kIdea, "soon removed");
    net.settle(2);
    QCOMPARE(draftText(net[2], kIdea), QStringLiteral("soon removed"));

    QVERIFY(QFile::remove(draftPath(net[1], kIdea)));
    net.settle(2);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(draftText(net[i], kIdea), QStringLiteral("<none>"));
    const Json entries = entriesFor(net[1], kIdea);
    QCOMPARE(entries.back()["action"], Json("delete"));
    QCOMPARE(metadataOf(entries.back())["base_hash"], Json(sstr(textVersion(QStringLiteral("soon removed")))));
    // The peers keep the text in their trash, as a removal through the dashboard would.
    QVERIFY(QFile::exists(net[2].server().trashDir() + "/" + kIdea));
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncDiskEdits::diskEditMeetsPeerEdit_data()
{
    conflictOrderRows();
}

// An editor saves on A while B edits the same draft: both texts survive on both servers, the
// live draft and a listed copy, with a conflict row either way.
void TestServerSyncDiskEdits::diskEditMeetsPeerEdit()
{
    QFETCH(QString, conflictMode);
    QFETCH(bool, aFirst);
    SyncNet net(2, QStringLiteral("hybrid"), conflictMode);
    linkBothWays(net, 0, 1);
    net.save(0, kIdea, "v0");
    net.settle(1);
    QCOMPARE(draftText(net[1], kIdea), QStringLiteral("v0"));

    editOnDisk(net[0], kIdea, "saved by an editor on A", false);
    net.save(1, kIdea, "saved on B");
    const int first = aFirst ? 0 : 1;
    net.cycle(first);
    net.cycle(1 - first);
    net.settle(2);

    verifyBothTextsKept(net, QStringLiteral("saved by an editor on A"), QStringLiteral("saved on B"), conflictMode);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ledgersStayStill(net));
}

// Routes and applied peer changes record their own writes; the notices of those writes add
// nothing, however late they are read.
void TestServerSyncDiskEdits::ownWritesAreNotRecordedTwice()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    net.save(0, kIdea, "one");
    noticeNow(net[0]);
    net.save(0, kIdea, "two");
    QCOMPARE(net[0].postJson("/api/drafts/archive", Json{{"filename", sstr(kIdea)}}).status, 200);
    noticeNow(net[0]);
    QCOMPARE(entriesFor(net[0], kIdea).size(), 3u);

    net.save(0, QStringLiteral("OTHER.md"), "for the peer");
    net.cycle(0);
    noticeNow(net[1]);
    QTRY_COMPARE(draftText(net[1], QStringLiteral("OTHER.md")), QStringLiteral("for the peer"));
    noticeNow(net[1]);
    QCOMPARE(entriesFor(net[1], QStringLiteral("OTHER.md")).size(), 1u);
    // Touched without a change: nothing.
    QFile file(draftPath(net[1], QStringLiteral("OTHER.md")));
    QVERIFY(file.open(QIODevice::Append));
    file.close();
    noticeNow(net[1]);
    QCOMPARE(entriesFor(net[1], QStringLiteral("OTHER.md")).size(), 1u);
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncDiskEdits::notDraftsAreIgnored()
{
    SyncNet net(1);
    const qint64 before = net.ledgerSize(0);
    for (const char *name : {".IDEA.md.swp", "IDEA.md~", "notes.txt", "4913"})
        editOnDisk(net[0], QString::fromLatin1(name), "editor scratch", false);
    noticeNow(net[0]);
    QCOMPARE(net.ledgerSize(0), before);
}

QTEST_GUILESS_MAIN(TestServerSyncDiskEdits)
#include "test_server_sync_disk_edits.moc"
