// The drafts listing and the statistics over real HTTP with the library watcher: ready gzip
// bytes, the `fields` selection, outside edits seen by the very next request, and the change
// notice for the server's own writes.
#include "server/idea_files.h"
#include "server/library_watcher.h"
#include "support/test_server.h"

#include "http/gunzip.h"
#include "test_file_helpers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

// Compares through the JSON text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(Json(expected)))

class TestLibraryRoutes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_server.reset(); }
    void gzipListingIsTheSameListing();
    void outsideEditsShowInTheNextReply();
    void fieldsSelectMembers();
    void unknownFieldIsRefused();
    void statsFollowEveryFileTheyCount();
    void ownWritesAreAnnounced();
    void noDownloadsRunning();

private:
    // With the default empty name this returns the drafts folder followed by a slash, and that is
    // the form passed to getAllDrafts when the test builds its own expected listing.
    QString drafts(const QString &name = {}) const { return m_server->server().draftsDir() + QLatin1Char('/') + name; }
    HttpReply get(const QByteArray &target, HeaderList headers = {})
    {
        // Every request sent through this helper carries the server's bearer token.
        // noDownloadsRunning goes through the raw client instead, to get a request without it.
        headers.append({"Authorization", m_server->bearer()});
        return m_server->client().get(target, headers);
    }
    std::unique_ptr<TestServer> m_server;
};

void TestLibraryRoutes::init()
{
    // Each test gets a fresh server and twenty fresh drafts, and cleanup drops the server again,
    // so no test sees another test's edits.
    m_server = std::make_unique<TestServer>();
    // Enough text that gzip is worth it.
    for (int i = 0; i < 20; ++i)
        writeBytes(drafts(QStringLiteral("IDEA_%1.md").arg(i)),
                   QStringLiteral("# Idea %1\n**Status:** Draft\n\n## The Pitch\nSome words about it.\n").arg(i).toUtf8());
}

void TestLibraryRoutes::gzipListingIsTheSameListing()
{
    const HttpReply plain = get("/api/drafts");
    QCOMPARE(plain.status, 200);
    // The reply must be byte for byte what getAllDrafts gives when it reads the same folders
    // directly.
    QCOMPARE(plain.body, jsonBytes(getAllDrafts(drafts(), m_server->server().mediaDir())));
    // The gzip request runs twice, so the check covers a repeated request as well as the first
    // one.
    for (int round = 0; round < 2; ++round) {
        const HttpReply zipped = get("/api/drafts", {{"Accept-Encoding", "gzip"}});
        QCOMPARE(zipped.status, 200);
        QCOMPARE(zipped.header("Content-Encoding"), QByteArray("gzip"));
        QCOMPARE(zipped.header("Content-Type"), QByteArray("application/json"));
        // With twenty near-identical drafts, the compressed body must come out smaller than the
        // plain one.
        QVERIFY(zipped.body.size() < plain.body.size());
        // Unpacked, the gzip body must equal the plain listing exactly.
        QCOMPARE(gunzip(zipped.body), plain.body);
    }
    // HEAD: the same head, no body.
    const HttpReply head = m_server->client().request("HEAD", "/api/drafts", {{"Authorization", m_server->bearer()}});
    QCOMPARE(head.status, 200);
    // This HEAD request sends no Accept-Encoding, so its Content-Length must be the size of the
    // plain body.
    QCOMPARE(head.header("Content-Length"), QByteArray::number(plain.body.size()));
}

void TestLibraryRoutes::outsideEditsShowInTheNextReply()
{
    // All twenty drafts from init are listed before anything is edited.
    QCOMPARE(get("/api/drafts").json().size(), std::size_t(20));
    // An editor writing in place, a new file, a removal: each seen at once, no waiting.
    QFile file(drafts(QStringLiteral("IDEA_3.md")));
    // ReadWrite does not truncate the file, so writing "# Edit" overwrites only the first six
    // bytes of "# Idea 3\n…". The file then starts "# Edit 3", and its title becomes "Edit 3".
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.write("# Edit");
    file.close();
    // The listing is in string order of file names: IDEA_0, IDEA_1, IDEA_10 to IDEA_19, IDEA_2,
    // IDEA_3. That puts IDEA_3 at index 13.
    QCOMPARE_JSON(get("/api/drafts").json()[13]["title"], "Edit 3");
    writeBytes(drafts(QStringLiteral("NEW.md")), "# New one\n");
    QVERIFY(QFile::remove(drafts(QStringLiteral("IDEA_0.md"))));
    writeBytes(m_server->server().mediaDir() + QStringLiteral("/NEW/original/clip.mp4"), "v");
    const Json listed = get("/api/drafts").json();
    // One file was removed and one added, so the count stays at twenty.
    QCOMPARE(listed.size(), std::size_t(20));
    // "NEW.md" sorts after every "IDEA_" name, so it comes last. Its media count comes from the
    // clip placed in the NEW folder under the media directory.
    QCOMPARE_JSON(listed.back()["title"], "New one");
    QCOMPARE_JSON(listed.back()["media_count"], 1);
    // After all the edits, the served bytes must still match a fresh read of the folders.
    QCOMPARE(get("/api/drafts").body, jsonBytes(getAllDrafts(drafts(), m_server->server().mediaDir())));
}

void TestLibraryRoutes::fieldsSelectMembers()
{
    const HttpReply reply = get("/api/drafts?fields=title,filename", {{"Accept-Encoding", "gzip"}});
    QCOMPARE(reply.status, 200);
    // The body is unpacked only if the server actually chose gzip, so the test passes either way.
    const QByteArray body = reply.header("Content-Encoding") == "gzip" ? gunzip(reply.body) : reply.body;
    const Json listed = Json::parse(body.toStdString());
    QCOMPARE(listed.size(), std::size_t(20));
    // Only the two requested members are left in each record.
    QCOMPARE_JSON(listed[0], (Json{{"filename", "IDEA_0.md"}, {"title", "Idea 0"}}));
    // An empty selection is the whole record.
    QCOMPARE(get("/api/drafts?fields=").body, get("/api/drafts").body);
}

void TestLibraryRoutes::unknownFieldIsRefused()
{
    const HttpReply reply = get("/api/drafts?fields=title,password");
    // A single unknown name refuses the whole request, even though "title" is valid.
    QCOMPARE(reply.status, 400);
    QCOMPARE_JSON(reply.json(), (Json{{"error", "Unknown field: password"}}));
}

void TestLibraryRoutes::statsFollowEveryFileTheyCount()
{
    QCOMPARE_JSON(get("/api/stats").json()["total_drafts"], 20);
    MurvelServer &server = m_server->server();
    writeBytes(server.packagesDir() + QStringLiteral("/PKG_IDEA_1.md"), "# Idea 1\n");
    // Two "- [ ]" items here give needs_clarification_count 2, and the two "## " headings in the
    // clarified file give clarified_count 2.
    writeBytes(server.needClarificationFile(), "- [ ] what\n- [ ] why\n");
    writeBytes(server.clarifiedFile(), "\n## one\n\n## two\n");
    // Only this draft contains the "UNCERTAIN INTERPRETATION" marker, so flagged_uncertain_count
    // is 1.
    writeBytes(drafts(QStringLiteral("IDEA_2.md")), "# Idea 2\nUNCERTAIN INTERPRETATION\n");
    const Json stats = get("/api/stats").json();
    // The stats come from the next request with no waiting, and must equal computeStats run over
    // the same files.
    QCOMPARE_JSON(stats, computeStats(getAllDrafts(drafts(), server.mediaDir()), server.packagesDir(),
                                      server.mediaDir(), server.needClarificationFile(), server.clarifiedFile()));
    QCOMPARE_JSON(stats["total_packages"], 1);
    QCOMPARE_JSON(stats["needs_clarification_count"], 2);
    QCOMPARE_JSON(stats["clarified_count"], 2);
    QCOMPARE_JSON(stats["flagged_uncertain_count"], 1);
}

void TestLibraryRoutes::ownWritesAreAnnounced()
{
    LibraryWatcher *watcher = m_server->server().libraryWatcher();
    QVERIFY(watcher);
    if (!watcher->isActive())
        QSKIP("no file-system notifications on this system");
    // This poll drains the notices left over from init's writes before the spy starts recording.
    watcher->poll();
    QSignalSpy spy(watcher, &LibraryWatcher::libraryChanged);
    const HttpReply created = m_server->postJson("/api/drafts/new", Json{{"title", "Fresh idea"}});
    QCOMPARE(created.status, 200);
    // This poll delivers the notices for the server's own write, made while it handled the
    // request.
    watcher->poll();
    QStringList paths;
    for (const QList<QVariant> &call : spy)
        paths << call.at(0).toString();
    // The title "Fresh idea" becomes the file name FRESH_IDEA.md. On failure, the message lists
    // every path that was reported.
    QVERIFY2(paths.contains(drafts(QStringLiteral("FRESH_IDEA.md"))), qPrintable(paths.join(", ")));
}

void TestLibraryRoutes::noDownloadsRunning()
{
    QCOMPARE_JSON(get("/api/downloads").json(), (Json{{"downloads", Json::array()}}));
    // The same route without the Authorization header is refused with 401.
    QCOMPARE(m_server->client().get("/api/downloads").status, 401);
}

QTEST_GUILESS_MAIN(TestLibraryRoutes)
#include "test_library_routes.moc"
