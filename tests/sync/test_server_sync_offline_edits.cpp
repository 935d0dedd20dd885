// Draft files changed while the server was not running, or while its watcher lost notices, are
// found by comparing the folder with what the server last saw, and travel like any other change.
#include "sync_net.h"

#include "server/library_watcher.h"
#include "sync/versions.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;
using murvel::sync::textVersion;

namespace {

QString draftPath(TestServer &server, const QString &name)
{
    return server.server().draftsDir() + "/" + name;
}

void writeOnDisk(const QString &path, const QString &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Puts the draft's time an hour back, as for a file saved long ago: what the server records of
// it can then be trusted as unchanged while size and time stay.
void ageDraft(TestServer &server, const QString &name)
{
    QFile file(draftPath(server, name));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    server.server().syncService()->recordDiskChanges();
}

Json newestEntry(TestServer &server, const QString &name)
{
    const auto entry = ledgerOf(server).getLatestLedgerEntry(QStringLiteral("draft"), name);
    return entry ? *entry : Json();
}

Json metadataOf(const Json &entry)
{
    return Json::parse(entry["metadata"].get<std::string>());
}

} // namespace

class TestServerSyncOfflineEdits : public QObject
{
    Q_OBJECT

private slots:
    void editsWhileDownReachThePeer_data();
    void editsWhileDownReachThePeer();
    void editWhileDownMeetsPeerEdit_data();
    void editWhileDownMeetsPeerEdit();
    void unchangedLibraryRecordsNothing();
    void lostNoticesAreFoundAgain();
    void archivedByHandWhileRunning();
};

void TestServerSyncOfflineEdits::editsWhileDownReachThePeer_data()
{
    QTest::addColumn<bool>("killed"); // stopped by the user, or killed without its stop step
    QTest::addColumn<bool>("aCalls"); // A pushes to B, or B pulls from A
    QTest::newRow("stopped, pushed") << false << true;
    QTest::newRow("stopped, pulled") << false << false;
    QTest::newRow("killed, pushed") << true << true;
    QTest::newRow("killed, pulled") << true << false;
}

void TestServerSyncOfflineEdits::editsWhileDownReachThePeer()
{
    QFETCH(bool, killed);
    QFETCH(bool, aCalls);
    SyncNet net(2);
    QVERIFY(aCalls ? net.link(0, 1) : net.link(1, 0));
    for (const char *name : {"EDITED.md", "SAME_SIZE.md", "GONE.md", "ARCHIVED.md", "KEPT.md"})
        QCOMPARE(net.save(0, QString::fromLatin1(name), "first text").status, 200);
    ageDraft(net[0], QStringLiteral("SAME_SIZE.md"));
    ageDraft(net[0], QStringLiteral("KEPT.md"));
    net.settle(2);
    QCOMPARE(draftText(net[1], "GONE.md"), QStringLiteral("first text"));

    TestServer &a = net[0];
    const QString drafts = a.server().draftsDir();
    const QString archive = a.server().archiveDir();
    const auto whileDown = [&] {
        writeOnDisk(drafts + "/EDITED.md", "edited while stopped");
        writeOnDisk(drafts + "/SAME_SIZE.md", "FIRST TEXT"); // same size, new time
        writeOnDisk(drafts + "/NEW.md", "made while stopped");
        QVERIFY(QFile::remove(drafts + "/GONE.md"));
        QDir().mkpath(archive);
        QVERIFY(QFile::rename(drafts + "/ARCHIVED.md", archive + "/ARCHIVED.md"));
    };
    if (killed)
        a.crashAndRestart(whileDown);
    else
        a.stopAndRestart(whileDown);
    if (QTest::currentTestFailed())
        return;

    // Recorded at start, each building on the version the ledger knew.
    const QString first = textVersion(QStringLiteral("first text"));
    const Json edited = newestEntry(a, "EDITED.md");
    QCOMPARE(edited["action"], Json("update"));
    QCOMPARE(metadataOf(edited)["base_hash"], Json(sstr(first)));
    QCOMPARE(newestEntry(a, "NEW.md")["action"], Json("create"));
    QCOMPARE(newestEntry(a, "GONE.md")["action"], Json("delete"));
    QCOMPARE(metadataOf(newestEntry(a, "GONE.md"))["base_hash"], Json(sstr(first)));
    QCOMPARE(newestEntry(a, "ARCHIVED.md")["action"], Json("archive"));
    QCOMPARE(ledgerOf(a).getLatestLedgerEntries(QStringLiteral("draft"), QStringLiteral("KEPT.md"), 10).size(), 1u);

    net.settle(2);
    QCOMPARE(draftText(net[1], "EDITED.md"), QStringLiteral("edited while stopped"));
    QCOMPARE(draftText(net[1], "SAME_SIZE.md"), QStringLiteral("FIRST TEXT"));
    QCOMPARE(draftText(net[1], "NEW.md"), QStringLiteral("made while stopped"));
    QCOMPARE(draftText(net[1], "GONE.md"), QStringLiteral("<none>"));
    QVERIFY(QFile::exists(net[1].server().trashDir() + "/GONE.md"));
    QCOMPARE(draftText(net[1], "ARCHIVED.md"), QStringLiteral("<none>"));
    QVERIFY(QFile::exists(net[1].server().archiveDir() + "/ARCHIVED.md"));
    QVERIFY(conflictCopies(net[1]).isEmpty());
    QVERIFY(net.converged());
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncOfflineEdits::editWhileDownMeetsPeerEdit_data()
{
    conflictOrderRows();
}

// A's file is edited while A is stopped and B edits the same draft meanwhile: both texts survive
// on both servers, the live draft and a listed copy.
void TestServerSyncOfflineEdits::editWhileDownMeetsPeerEdit()
{
    QFETCH(QString, conflictMode);
    QFETCH(bool, aFirst);
    SyncNet net(2, QStringLiteral("hybrid"), conflictMode);
    linkBothWays(net, 0, 1);
    net.save(0, "IDEA.md", "v0");
    net.settle(1);
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("v0"));

    const QString path = draftPath(net[0], "IDEA.md");
    net[0].stopAndRestart([&] {
        writeOnDisk(path, "edited on A while it was stopped");
        QCOMPARE(net.save(1, "IDEA.md", "saved on B").status, 200);
    });
    if (QTest::currentTestFailed())
        return;
    const int first = aFirst ? 0 : 1;
    net.cycle(first);
    net.cycle(1 - first);
    net.settle(2);

    verifyBothTextsKept(net, QStringLiteral("edited on A while it was stopped"), QStringLiteral("saved on B"),
                        conflictMode);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ledgersStayStill(net));
}

// A restart with nothing changed on disk records nothing, however often it happens.
void TestServerSyncOfflineEdits::unchangedLibraryRecordsNothing()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    net.save(0, "ONE.md", "one");
    net.save(0, "TWO.md", "two");
    QCOMPARE(net[0].postJson("/api/drafts/delete", Json{{"filename", "TWO.md"}}).status, 200);
    ageDraft(net[0], "ONE.md");
    net.settle(2);
    const qint64 before = net.ledgerSize(0);
    net[0].stopAndRestart();
    net[0].crashAndRestart();
    QCOMPARE(net.ledgerSize(0), before);
    QVERIFY(ledgersStayStill(net));
}

// Notices dropped (a full kernel queue): the edit is not seen until the watcher reports the loss,
// then the folder is compared as at start and the peer gets it.
void TestServerSyncOfflineEdits::lostNoticesAreFoundAgain()
{
    SyncNet net(2);
    QVERIFY(net.link(0, 1));
    net.save(0, "IDEA.md", "before");
    net.save(0, "GONE.md", "soon removed");
    net.settle(2);
    LibraryWatcher *watcher = net[0].server().libraryWatcher();
    QVERIFY(watcher);
    if (!watcher->isActive())
        QSKIP("the system gives no change notices here");

    writeOnDisk(draftPath(net[0], "IDEA.md"), "edited while notices were lost");
    QVERIFY(QFile::remove(draftPath(net[0], "GONE.md")));
    watcher->blockSignals(true);
    watcher->poll(); // the notices go nowhere
    watcher->blockSignals(false);
    net.settle(1);
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("before"));

    watcher->reportLostEvents();
    net.settle(2);
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("edited while notices were lost"));
    QCOMPARE(draftText(net[1], "GONE.md"), QStringLiteral("<none>"));
    QVERIFY(ledgersStayStill(net));
}

void TestServerSyncOfflineEdits::archivedByHandWhileRunning()
{
    SyncNet net(2);
    QVERIFY(net.link(1, 0));
    net.save(0, "IDEA.md", "to be archived");
    net.settle(2);
    const QString archive = net[0].server().archiveDir();
    QDir().mkpath(archive);
    QVERIFY(QFile::rename(draftPath(net[0], "IDEA.md"), archive + "/IDEA.md"));
    net.settle(2);
    QCOMPARE(newestEntry(net[0], "IDEA.md")["action"], Json("archive"));
    QCOMPARE(draftText(net[1], "IDEA.md"), QStringLiteral("<none>"));
    QVERIFY(QFile::exists(net[1].server().archiveDir() + "/IDEA.md"));
    QVERIFY(!QFile::exists(net[1].server().trashDir() + "/IDEA.md"));
}

QTEST_GUILESS_MAIN(TestServerSyncOfflineEdits)
#include "test_server_sync_offline_edits.moc"
