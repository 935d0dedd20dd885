// The search index kept in step with the library: a change through each path (a route, a job's
// append, a peer's write, an editor, a new transcript) is found within a second without waiting
// through any period; deletions leave the results; a damaged or outdated index file is rebuilt at
// start and an unchanged library is not read again.
#include "server/idea_files.h"
#include "server/search_documents.h"
#include "server/search_index.h"
#include "server/search_store.h"
#include "support/test_server.h"
#include "test_file_helpers.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <QUrlQuery>
#include <QtTest>

#include <functional>

using namespace murvel;
using namespace murvel::test;

namespace {

// Changes reach the index through the watcher: a second is the bound, not a period waited through.
constexpr int kFoundWithin = 1000;

QString dataPath(const QString &appDir, const QString &relative)
{
    return QDir(appDir).filePath(relative);
}

// A sound index file holding one draft under a word the draft's file does not contain, stamped
// as the file is: an index that trusts stamps keeps it, one that re-reads the file loses it.
void writeStaleButStampedIndex(const QString &appDir)
{
    const QString draft = dataPath(appDir, QStringLiteral("DRAFTS/KEPT.md"));
    writeBytes(draft, "# Kept\n\nplain words only\n");
    SearchStore store(SearchIndex::databasePath(appDir));
    QVERIFY(store.open().isEmpty());
    SearchSource source;
    source.path = draft;
    source.kind = SearchKind::draft;
    source.idea = QStringLiteral("KEPT");
    source.label = QStringLiteral("Kept");
    source.filename = QStringLiteral("KEPT.md");
    source.title = QStringLiteral("Kept");
    source.body = QStringLiteral("stalemarker");
    store.replace(source, searchSourceStamp(draft, SearchKind::draft));
    store.markComplete();
}

void damage(const QString &path, const QString &how)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    if (how == QLatin1String("header")) {
        file.write(QByteArray(100, 'x'));
    } else if (how == QLatin1String("truncated")) {
        QVERIFY(file.resize(size / 2 + 7));
    } else if (how == QLatin1String("pages")) {
        // Every page after the first two: the tables' contents, not the file header.
        QVERIFY(file.seek(8192));
        file.write(QByteArray(size - 8192, char(0x5a)));
    } else if (how == QLatin1String("empty")) {
        QVERIFY(file.resize(0));
    }
}

} // namespace

class TestSearchIndex : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_server.reset(); }
    void changeIsFoundWithinASecond_data();
    void changeIsFoundWithinASecond();
    void deletedDraftLeavesTheResults();
    void transcriptHitFollowsItsSegments();
    void unchangedLibraryIsNotReadAgain();
    void damagedIndexIsRebuiltAtStart_data();
    void damagedIndexIsRebuiltAtStart();
    void unusableIndexLeavesTheServerRunning();
    void searchDuringFirstBuildNeverReportsTooFew();

private:
    void startServer(std::function<void(const QString &)> prepare = {});
    int hits(const QString &text);
    QString drafts(const QString &name) const { return m_server->server().draftsDir() + QLatin1Char('/') + name; }
    std::unique_ptr<TestServer> m_server;
};

void TestSearchIndex::init()
{
    // Each test starts its own server.
}

void TestSearchIndex::startServer(std::function<void(const QString &)> prepare)
{
    TestServer::Setup setup;
    setup.prepareAppDir = std::move(prepare);
    m_server = std::make_unique<TestServer>(setup);
    SearchIndex *index = m_server->server().searchIndex();
    QVERIFY(index);
    QTRY_VERIFY_WITH_TIMEOUT(index->isReady() && index->isIdle(), 10000);
}

int TestSearchIndex::hits(const QString &text)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), text);
    const HttpReply reply = m_server->client().get("/api/search?" + query.toString(QUrl::FullyEncoded).toUtf8(),
                                                   {{"Authorization", m_server->bearer()}});
    if (reply.status != 200)
        return -reply.status;
    return reply.json()["total"].get<int>();
}

void TestSearchIndex::changeIsFoundWithinASecond_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("route save") << "route";
    QTest::newRow("job append") << "job";
    QTest::newRow("peer write") << "peer";
    QTest::newRow("editor in place") << "editor";
    QTest::newRow("new transcript of a new idea") << "transcript";
    QTest::newRow("segments added to a transcript") << "segments";
    QTest::newRow("summary") << "summary";
    QTest::newRow("package") << "package";
    QTest::newRow("clarification added") << "clarification";
}

void TestSearchIndex::changeIsFoundWithinASecond()
{
    QFETCH(QString, path);
    startServer([](const QString &appDir) {
        writeBytes(dataPath(appDir, QStringLiteral("DRAFTS/OLD.md")), "# Old\n\nfirst words\n");
        writeBytes(dataPath(appDir, QStringLiteral("MEDIA/OLD/transcripts/talk.txt")), "first spoken words");
    });
    QCOMPARE(hits(QStringLiteral("quixotic")), 0);
    MurvelServer &server = m_server->server();
    const QString media = server.mediaDir();

    if (path == QLatin1String("route")) {
        const HttpReply saved = m_server->postJson("/api/drafts/save", {{"filename", "OLD.md"}, {"content", "# Old\n\nquixotic plan\n"}});
        QCOMPARE(saved.status, 200);
    } else if (path == QLatin1String("job")) {
        QVERIFY(appendSection(drafts(QStringLiteral("OLD.md")), QStringLiteral("Transcript"), QStringLiteral("a quixotic memo")));
    } else if (path == QLatin1String("peer")) {
        // Applied remote changes are written whole, through a temporary file renamed into place.
        writeFileAtomic(drafts(QStringLiteral("FROM_PEER.md")), "# From a peer\n\nquixotic\n");
    } else if (path == QLatin1String("editor")) {
        QFile file(drafts(QStringLiteral("OLD.md")));
        QVERIFY(file.open(QIODevice::Append));
        file.write("quixotic\n");
    } else if (path == QLatin1String("transcript")) {
        writeBytes(media + QStringLiteral("/NEW_IDEA/transcripts/memo.txt"), "quixotic words spoken");
    } else if (path == QLatin1String("segments")) {
        writeBytes(media + QStringLiteral("/OLD/transcripts/talk.segments.json"),
                   R"([{"start":12.5,"end":14,"text":"quixotic spoken words"}])");
    } else if (path == QLatin1String("summary")) {
        writeBytes(media + QStringLiteral("/OLD/summaries/talk_summary.txt"), "quixotic summary");
    } else if (path == QLatin1String("package")) {
        writeBytes(server.packagesDir() + QStringLiteral("/PKG.md"), "# Package\n\nquixotic\n");
    } else if (path == QLatin1String("clarification")) {
        const HttpReply added = m_server->postJson("/api/clarification/add", {{"text", "quixotic question"}});
        QVERIFY2(added.status == 200, added.body.constData());
    }
    QTRY_COMPARE_WITH_TIMEOUT(hits(QStringLiteral("quixotic")), 1, kFoundWithin);
}

void TestSearchIndex::deletedDraftLeavesTheResults()
{
    startServer([](const QString &appDir) {
        writeBytes(dataPath(appDir, QStringLiteral("DRAFTS/DOOMED.md")), "# Doomed\n\nephemeral\n");
        writeBytes(dataPath(appDir, QStringLiteral("DRAFTS/MOVED.md")), "# Moved\n\nephemeral\n");
        writeBytes(dataPath(appDir, QStringLiteral("MEDIA/DOOMED/transcripts/a.txt")), "ephemeral speech");
    });
    QCOMPARE(hits(QStringLiteral("ephemeral")), 3);
    const HttpReply deleted = m_server->postJson("/api/drafts/delete", {{"filename", "DOOMED.md"}});
    QCOMPARE(deleted.status, 200);
    QVERIFY(QFile::remove(drafts(QStringLiteral("MOVED.md"))));
    // The transcript stays (its media folder is still there) until the folder goes too.
    QTRY_COMPARE_WITH_TIMEOUT(hits(QStringLiteral("ephemeral")), 1, kFoundWithin);
    QVERIFY(QDir(m_server->server().mediaDir() + QStringLiteral("/DOOMED")).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(hits(QStringLiteral("ephemeral")), 0, kFoundWithin);
}

void TestSearchIndex::transcriptHitFollowsItsSegments()
{
    startServer([](const QString &appDir) {
        writeBytes(dataPath(appDir, QStringLiteral("MEDIA/TALK/audio/talk.mp3")), "not really audio");
        writeBytes(dataPath(appDir, QStringLiteral("MEDIA/TALK/transcripts/talk.txt")), "intro quixotic outro");
    });
    const auto startOfHit = [this]() -> double {
        const HttpReply reply = m_server->get("/api/search?q=quixotic&kind=transcript");
        const Json results = reply.json()["results"];
        return results.size() == 1 ? results[0]["start"].get<double>() : -1;
    };
    // Without segment times the whole text is at the start.
    QCOMPARE(startOfHit(), 0.0);
    const QString sidecar = m_server->server().mediaDir() + QStringLiteral("/TALK/transcripts/talk.segments.json");
    writeBytes(sidecar, R"([{"start":0,"end":4,"text":"intro"},{"start":4.5,"end":9,"text":"quixotic"},)"
                        R"({"start":9,"end":12,"text":"outro"}])");
    QTRY_COMPARE_WITH_TIMEOUT(startOfHit(), 4.5, kFoundWithin);
    // Segments cut anew: the hit moves with its word.
    writeBytes(sidecar, R"([{"start":0,"end":40,"text":"intro outro"},{"start":41.25,"end":45,"text":"and quixotic"}])");
    QTRY_COMPARE_WITH_TIMEOUT(startOfHit(), 41.25, kFoundWithin);
    QVERIFY(QFile::remove(sidecar));
    QTRY_COMPARE_WITH_TIMEOUT(startOfHit(), 0.0, kFoundWithin);
}

void TestSearchIndex::unchangedLibraryIsNotReadAgain()
{
    startServer(writeStaleButStampedIndex);
    QCOMPARE(m_server->console().filter(QStringLiteral("Search index rebuilt")).size(), 0);
    // Same size and time: the stored rows stand. A real change is read.
    QCOMPARE(hits(QStringLiteral("stalemarker")), 1);
    QCOMPARE(hits(QStringLiteral("plain")), 0);
    writeBytes(drafts(QStringLiteral("KEPT.md")), "# Kept\n\nplain words only, and more\n");
    QTRY_COMPARE_WITH_TIMEOUT(hits(QStringLiteral("plain")), 1, kFoundWithin);
    QCOMPARE(hits(QStringLiteral("stalemarker")), 0);
}

void TestSearchIndex::damagedIndexIsRebuiltAtStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("garbage header") << "header";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("overwritten pages") << "pages";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("first build unfinished") << "unfinished";
    QTest::newRow("older version") << "version";
}

void TestSearchIndex::damagedIndexIsRebuiltAtStart()
{
    QFETCH(QString, how);
    startServer([how](const QString &appDir) {
        writeStaleButStampedIndex(appDir);
        {
            // Enough rows for several pages, so damage lands in the tables.
            SearchStore store(SearchIndex::databasePath(appDir));
            QVERIFY(store.open().isEmpty());
            SQLite::Transaction transaction(store.db());
            for (int i = 0; i < 200; ++i) {
                SearchSource filler;
                filler.path = dataPath(appDir, QStringLiteral("DRAFTS/FILLER_%1.md").arg(i));
                filler.label = QStringLiteral("Filler");
                filler.title = QStringLiteral("Filler");
                filler.body = QStringLiteral("padding words ").repeated(40);
                store.replace(filler, QStringLiteral("0:0"));
            }
            transaction.commit();
            if (how == QLatin1String("unfinished"))
                store.db().exec("PRAGMA user_version = 0");
            if (how == QLatin1String("version"))
                store.db().exec("PRAGMA user_version = 1"); // one row per transcript segment
            store.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        if (how != QLatin1String("version") && how != QLatin1String("unfinished"))
            damage(SearchIndex::databasePath(appDir), how);
    });
    QVERIFY2(m_server->console().filter(QStringLiteral("Search index rebuilt from the library files")).size() == 1,
             qPrintable(m_server->console().join('\n')));
    // Built anew from the files: what they say is found, what only the old index said is not.
    QCOMPARE(hits(QStringLiteral("plain")), 1);
    QCOMPARE(hits(QStringLiteral("stalemarker")), 0);
    QCOMPARE(hits(QStringLiteral("padding")), 0);
    // And the rebuilt file is sound on the next start.
    m_server->crashAndRestart();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->server().searchIndex()->isReady() && m_server->server().searchIndex()->isIdle(), 10000);
    QCOMPARE(m_server->console().filter(QStringLiteral("Search index rebuilt from the library files")).size(), 1);
    QCOMPARE(hits(QStringLiteral("plain")), 1);
}

void TestSearchIndex::unusableIndexLeavesTheServerRunning()
{
    // A folder where the file should be: it can be neither opened nor replaced.
    TestServer::Setup setup;
    setup.prepareAppDir = [](const QString &appDir) {
        QDir().mkpath(SearchIndex::databasePath(appDir) + QStringLiteral("/inside"));
        writeBytes(dataPath(appDir, QStringLiteral("DRAFTS/IDEA.md")), "# Idea\n\nwords\n");
    };
    m_server = std::make_unique<TestServer>(setup);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->console().filter(QStringLiteral("  [--] Search index could not be opened: ")).size() == 1,
                             10000);
    QCOMPARE(hits(QStringLiteral("words")), -503);
    QCOMPARE(hits(QString()), 0); // nothing to search for needs no index
    QCOMPARE(m_server->get("/api/drafts").status, 200);
}

// Until a new index holds the whole library a search says so (503, Retry-After) instead of
// answering with the few hits, or none, written so far.
void TestSearchIndex::searchDuringFirstBuildNeverReportsTooFew()
{
    constexpr int kDrafts = 3000;
    TestServer::Setup setup;
    setup.prepareAppDir = [](const QString &appDir) {
        for (int i = 0; i < kDrafts; ++i)
            writeBytes(dataPath(appDir, QStringLiteral("DRAFTS/IDEA_%1.md").arg(i)), "# Idea\n\ncommonword and more\n");
    };
    m_server = std::make_unique<TestServer>(setup);
    SearchIndex *index = m_server->server().searchIndex();
    QVERIFY(index);
    int refused = 0;
    for (;;) {
        const HttpReply reply = m_server->client().get("/api/search?q=commonword", {{"Authorization", m_server->bearer()}});
        if (reply.status == 503) {
            ++refused;
            QVERIFY(!reply.header("Retry-After").isEmpty());
            continue;
        }
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["total"].get<int>(), kDrafts);
        break;
    }
    QVERIFY(index->isBuilt());
    qInfo("searches answered 503 while the index was built: %d", refused);
}

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "test_search_index.moc"
