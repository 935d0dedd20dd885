// Drafts and clarification routes over real HTTP: listings, every write route with its checks in
// order, hostile names and bodies (nothing outside DRAFTS changes), trash and archive names,
// promotion, scoring, clarification and import.
#include "common/atomic_file.h"
#include "common/secrets.h"
#include "server/idea_files.h"
#include "sync/sync_ledger.h"
#include "support/test_server.h"

#include <QCryptographicHash>
#include "test_file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace murvel;

// Compares through the JSON text, which also shows both sides on failure.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonBytes(actual), jsonBytes(Json(expected)))
using namespace murvel::test;

namespace {

// Paths and contents of everything below a folder, to show what a request changed.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    // Keys are paths relative to dir. Values are a SHA-1 of a file's bytes, or "dir" for entries
    // that are not files. Two snapshots therefore differ on any added, removed or rewritten entry.
    QMap<QString, QByteArray> files;
    // Hidden and System widen the walk beyond plain visible entries, so a stray hidden or special
    // file also shows up.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // The search index is made from the files and follows them in the background.
        if (info.fileName().startsWith(QLatin1String("search_index.db")))
            continue;
        files.insert(QDir(dir).relativeFilePath(info.filePath()),
                     info.isFile() ? QCryptographicHash::hash(readBytes(info.filePath()), QCryptographicHash::Sha1)
                                   : QByteArray("dir"));
    }
    return files;
}

// Everything outside DRAFTS (the configuration file included).
QMap<QString, QByteArray> outsideDrafts(const QString &dataDir)
{
    // Starts from the whole data folder and drops DRAFTS and the ledger's database files. What is
    // left is what a draft write must never touch.
    QMap<QString, QByteArray> all = snapshot(dataDir);
    // The sync ledger records every draft change, so its database files change with a save.
    all.removeIf([](const auto &entry) {
        return entry.key().startsWith(QLatin1String("DRAFTS")) || entry.key().startsWith(QLatin1String("sync_ledger.db"));
    });
    return all;
}

// A full draft whose five scorecard lines hold placeholders. The score tests rewrite these one by
// one, and the lines after them must survive unchanged.
const QByteArray kDraft = "# Idea\n**Date:** 2026-01-05\n**Status:** Draft\n**Tags:** a, b\n\n## Scorecard\n"
                          "*   **Ease to Create:** [0-10]\n*   **Profitability:** [0-10]\n"
                          "*   **Personal Want:** [User Scored]\n*   **Viral Potential:** [0-10]\n"
                          "*   **Utility:** [0-10]\n\n## Action Items\n- [ ] Refine this document\n";

} // namespace

// Each test runs against a fresh TestServer, made in init and torn down in cleanup, with its own
// data folder.
class TestDraftRoutes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listings();
    void listingRevalidates();
    void saveCreatesAndReplaces();
    void missingFields_data();
    void missingFields();
    void hostileNames_data();
    void hostileNames();
    void percentEncodedNameIsJustAName();
    void linkOutOfDraftsRefused_data();
    void linkOutOfDraftsRefused();
    void wrongBodiesFailWithoutChanges_data();
    void wrongBodiesFailWithoutChanges();
    void trashAndArchiveFindFreeNames_data();
    void trashAndArchiveFindFreeNames();
    void draftNotFound_data();
    void draftNotFound();
    void promote();
    void score_data();
    void score();
    void createFromTitle();
    void namesFromAnyTitle_data();
    void namesFromAnyTitle();
    void tagsReachTheTagsLine();
    void toDraftKeepsTheItemWhenCreationFails();
    void clarificationFlow();
    void clarifyWithUnknownOriginalStillAppends();
    void import();
    void listingFollowsChanges();
    void saveWithBaseHash_data();
    void saveWithBaseHash();
    void oneDraftRoute_data();
    void oneDraftRoute();
    void restoreBringsTheDraftBack_data();
    void restoreBringsTheDraftBack();
    void restoreRefusals_data();
    void restoreRefusals();

private:
    QString drafts() const { return m_ts->server().draftsDir(); }
    QString data() const { return m_ts->server().dataDir(); }
    HttpReply post(const QByteArray &route, const Json &body) { return m_ts->postJson(route, body); }
    // Sends the body bytes as given, with the bearer and a JSON content type. This lets tests post
    // text that is not JSON, or members of the wrong type.
    HttpReply postRaw(const QByteArray &route, const QByteArray &body);

    std::unique_ptr<TestServer> m_ts;
};

void TestDraftRoutes::init()
{
    m_ts = std::make_unique<TestServer>();
}

void TestDraftRoutes::cleanup()
{
    m_ts.reset();
}

HttpReply TestDraftRoutes::postRaw(const QByteArray &route, const QByteArray &body)
{
    return m_ts->client().request("POST", route, {{"Authorization", m_ts->bearer()}, {"Content-Type", "application/json"}},
                                  body);
}

void TestDraftRoutes::listings()
{
    const auto &s = m_ts->server();
    // A new server lists nothing: empty arrays, and empty clarified content rather than an error.
    QCOMPARE(m_ts->get("/api/drafts").json(), Json::array());
    QCOMPARE(m_ts->get("/api/clarified").json(), Json({{"content", ""}}));
    QCOMPARE(m_ts->get("/api/clarification").json(), Json::array());

    writeBytes(drafts() + "/B.md", kDraft);
    writeBytes(drafts() + "/A.md", "# A\n## Scorecard\n*   **Utility:** 7\nUNCERTAIN INTERPRETATION\n");
    writeBytes(drafts() + "/000_TEMPLATE.md", "# template");
    writeBytes(s.mediaDir() + "/A/original/x.mp4", "v");
    writeBytes(s.packagesDir() + "/PKG_A.md", "# Package");
    // Only unchecked items are listed, at any indent: "one" and the nested "two", not "done".
    writeBytes(s.needClarificationFile(), "# NEED\n- [ ] one\n- [x] done\n  - [ ] two\n");
    writeBytes(s.clarifiedFile(), "\n## fragment\n(Processed via Kindral)\n\n");

    const Json listed = m_ts->get("/api/drafts").json();
    // The route gives exactly what the uncached read of the same folders gives.
    QCOMPARE(jsonBytes(listed), jsonBytes(getAllDrafts(s.draftsDir(), s.mediaDir())));
    // The template is not listed, which leaves A and B. Record 0 is A, with its one media file.
    QCOMPARE(listed.size(), std::size_t(2));
    QCOMPARE_JSON(listed[0]["media_count"], 1);
    QCOMPARE(jsonBytes(m_ts->get("/api/packages").json()), jsonBytes(getAllPackages(s.packagesDir(), s.mediaDir())));
    QCOMPARE(m_ts->get("/api/clarification").json(), Json({"one", "two"}));
    QCOMPARE(m_ts->get("/api/clarified").json(), Json({{"content", "\n## fragment\n(Processed via Kindral)\n\n"}}));
    const Json stats = m_ts->get("/api/stats").json();
    QCOMPARE(jsonBytes(stats), jsonBytes(computeStats(getAllDrafts(s.draftsDir(), s.mediaDir()), s.packagesDir(),
                                                      s.mediaDir(), s.needClarificationFile(), s.clarifiedFile())));
    QCOMPARE_JSON(stats["scored_count"], 1);
    // The same route without the bearer token is refused.
    QCOMPARE(m_ts->client().get("/api/drafts").status, 401);
}

// An unchanged listing is answered 304 to the tag of the copy the client holds, per encoding.
void TestDraftRoutes::listingRevalidates()
{
    writeBytes(drafts() + "/B.md", kDraft);
    const auto list = [&](const QByteArray &tag, bool gzip) {
        HeaderList headers{{"Authorization", m_ts->bearer()}};
        if (gzip)
            headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("gzip")));
        if (!tag.isEmpty())
            headers.append(qMakePair(QByteArray("If-None-Match"), tag));
        return m_ts->client().get("/api/drafts", headers);
    };
    // One copy is fetched plain and one gzipped, and each carries its own tag.
    const HttpReply plain = list({}, false);
    const HttpReply zipped = list({}, true);
    QCOMPARE(plain.status, 200);
    QVERIFY(!plain.header("ETag").isEmpty());
    QVERIFY(plain.header("ETag") != zipped.header("ETag"));
    const HttpReply same = list(plain.header("ETag"), false);
    QCOMPARE(same.status, 304);
    // A 304 carries no body.
    QVERIFY(same.body.isEmpty());
    QCOMPARE(list(zipped.header("ETag"), true).status, 304);
    QCOMPARE(list(plain.header("ETag"), true).status, 200); // another encoding, another copy
    writeBytes(drafts() + "/C.md", kDraft);
    // QTRY_COMPARE retries, so the new draft may reach the listing a little later. Once it does,
    // the old tag no longer matches.
    QTRY_COMPARE(list(plain.header("ETag"), false).status, 200);
}

void TestDraftRoutes::saveCreatesAndReplaces()
{
    HttpReply reply = post("/api/drafts/save", {{"filename", "NEW.md"}, {"content", "# One"}});
    QCOMPARE(reply.status, 200);
    // The reply reports the SHA-256 of what was written, which is the value a later save may send
    // as base_hash.
    QCOMPARE(reply.json(), Json({{"status", "saved"}, {"filename", "NEW.md"}, {"content_hash", sstr(sha256Hex("# One"))}}));
    QCOMPARE(readBytes(drafts() + "/NEW.md"), QByteArray("# One"));
    // Empty content is a valid save and empties the file; only missing or null content is refused.
    QCOMPARE(post("/api/drafts/save", {{"filename", "NEW.md"}, {"content", ""}}).status, 200);
    QCOMPARE(readBytes(drafts() + "/NEW.md"), QByteArray());
    // The template may be saved in DRAFTS but is never listed.
    QCOMPARE(post("/api/drafts/save", {{"filename", "000_TEMPLATE.md"}, {"content", "# T"}}).status, 200);
    QCOMPARE(m_ts->get("/api/drafts").json().size(), std::size_t(1));
    // Hidden is included, so any extra file beside the two drafts, hidden or not, would show here.
    QCOMPARE(QDir(drafts()).entryList(QDir::Files | QDir::Hidden), QStringList({"000_TEMPLATE.md", "NEW.md"}));
}

void TestDraftRoutes::missingFields_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // A missing member and a null member both count as missing. An empty filename is present but
    // refused as invalid, and a title of only spaces and tabs is missing once trimmed.
    const QString missingBoth = "Missing filename or content";
    QTest::newRow("save without filename") << QByteArray("save") << QByteArray(R"({"content":"x"})") << missingBoth;
    QTest::newRow("save with null content") << QByteArray("save") << QByteArray(R"({"filename":"a.md","content":null})")
                                            << missingBoth;
    QTest::newRow("save with empty filename") << QByteArray("save") << QByteArray(R"({"filename":"","content":"x"})")
                                              << "Invalid filename";
    QTest::newRow("new without title") << QByteArray("new") << QByteArray(R"({"tags":"a"})") << "Missing title";
    QTest::newRow("new with blank title") << QByteArray("new") << QByteArray(R"({"title":"  \t"})") << "Missing title";
    // The four routes that act on an existing draft need only a filename.
    for (const char *route : {"delete", "archive", "promote", "score"}) {
        QTest::addRow("%s without filename", route) << QByteArray(route) << QByteArray("{}") << "Missing filename";
        QTest::addRow("%s with null filename", route) << QByteArray(route) << QByteArray(R"({"filename":null})")
                                                     << "Missing filename";
    }
}

void TestDraftRoutes::missingFields()
{
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    // The snapshot covers the whole data folder, so a refused request must write nothing anywhere.
    const auto before = snapshot(data());
    const HttpReply reply = postRaw("/api/drafts/" + route, body);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", sstr(error)}}));
    QCOMPARE(snapshot(data()), before);
}

void TestDraftRoutes::hostileNames_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QString>("filename");
    // The names climb out of DRAFTS, name a subfolder or an absolute path, or are only dots.
    // Others use a backslash, hold a NUL character, run to 303 characters, or pass through DRAFTS
    // and back out.
    const QStringList names = {"../murvelbox_config.json", "sub/x.md", "/etc/hostname", "..", ".",
                               "a\\b.md", QStringLiteral("x") + QChar(0) + ".md", QString(300, 'n') + ".md",
                               "../DRAFTS/../x.md"};
    for (const char *route : {"save", "delete", "archive", "promote", "score"}) {
        for (const QString &name : names)
            QTest::addRow("%s %s", route, qPrintable(name.left(40))) << QByteArray(route) << name;
    }
}

void TestDraftRoutes::hostileNames()
{
    QFETCH(QByteArray, route);
    QFETCH(QString, filename);
    // Plants a file where "../x.md" and "../DRAFTS/../x.md" would land, and one at "sub/x.md". A
    // name wrongly accepted would then change or remove something the snapshot sees.
    writeBytes(data() + "/x.md", "outside");
    writeBytes(drafts() + "/sub/x.md", kDraft);
    const auto before = snapshot(data());
    // Content and a score go along, so that save and score each have something to write if the
    // name got through.
    const HttpReply reply = post("/api/drafts/" + route, {{"filename", sstr(filename)}, {"content", "evil"}, {"ease", 1}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", "Invalid filename"}}));
    QCOMPARE(snapshot(data()), before);

    // The same names in an import are skipped.
    const HttpReply imported = post("/api/import", {{"drafts", {{{"filename", sstr(filename)}, {"content", "evil"}}}}});
    // Import does not fail on these names; it skips them and counts none.
    QCOMPARE(imported.json(), Json({{"status", "imported"}, {"count", 0}}));
    QCOMPARE(snapshot(data()), before);
}

void TestDraftRoutes::percentEncodedNameIsJustAName()
{
    // A body is not URL-decoded: "%2e%2e%2fx.md" is one harmless name inside DRAFTS.
    const auto outside = outsideDrafts(data());
    QCOMPARE(post("/api/drafts/save", {{"filename", "%2e%2e%2fx.md"}, {"content", "c"}}).status, 200);
    QCOMPARE(readBytes(drafts() + "/%2e%2e%2fx.md"), QByteArray("c"));
    QCOMPARE(outsideDrafts(data()), outside);
}

void TestDraftRoutes::linkOutOfDraftsRefused_data()
{
    QTest::addColumn<QByteArray>("route");
    for (const char *route : {"save", "delete", "archive", "promote", "score"})
        QTest::newRow(route) << QByteArray(route);
}

void TestDraftRoutes::linkOutOfDraftsRefused()
{
    QFETCH(QByteArray, route);
    QTemporaryDir outside;
    // The target lies in a temporary folder outside the data folder, reached through a link named
    // like a draft.
    const QString target = outside.filePath("secret.md");
    writeBytes(target, kDraft);
    QVERIFY(QFile::link(target, drafts() + "/LINK.md"));
    const auto before = snapshot(data());
    const HttpReply reply = post("/api/drafts/" + route, {{"filename", "LINK.md"}, {"content", "evil"}, {"ease", 9}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", "Invalid filename"}}));
    // Every route refuses the link itself, and the text behind it stays as written.
    QCOMPARE(readBytes(target), kDraft);
    QCOMPARE(snapshot(data()), before);
}

void TestDraftRoutes::wrongBodiesFailWithoutChanges_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // The body must first be a JSON object. Then each member that is read is checked for its type,
    // and the error names that member.
    const QString notObject = "The request body must be a JSON object";
    QTest::newRow("not JSON") << QByteArray("/api/drafts/save") << QByteArray("filename=a.md") << notObject;
    QTest::newRow("array body") << QByteArray("/api/drafts/new") << QByteArray(R"(["title"])") << notObject;
    QTest::newRow("string body") << QByteArray("/api/clarification/add") << QByteArray(R"("text")") << notObject;
    // An empty body is not an object either.
    QTest::newRow("empty body") << QByteArray("/api/drafts/delete") << QByteArray() << notObject;
    QTest::newRow("filename a number") << QByteArray("/api/drafts/save") << QByteArray(R"({"filename":5,"content":"x"})")
                                       << R"(Member "filename" must be a string)";
    QTest::newRow("content a number") << QByteArray("/api/drafts/save")
                                      << QByteArray(R"({"filename":"a.md","content":12345})")
                                      << R"(Member "content" must be a string)";
    QTest::newRow("content an array") << QByteArray("/api/drafts/save") << QByteArray(R"({"filename":"a.md","content":[1]})")
                                      << R"(Member "content" must be a string)";
    QTest::newRow("title a number") << QByteArray("/api/drafts/new") << QByteArray(R"({"title":12})")
                                    << R"(Member "title" must be a string)";
    QTest::newRow("tags a list") << QByteArray("/api/drafts/new") << QByteArray(R"({"title":"T","tags":["a","b"]})")
                                 << R"(Member "tags" must be a string)";
    QTest::newRow("to-draft tags a list") << QByteArray("/api/clarification/to-draft")
                                          << QByteArray(R"({"title":"T","tags":["a"]})")
                                          << R"(Member "tags" must be a string)";
    QTest::newRow("delete filename an object") << QByteArray("/api/drafts/delete") << QByteArray(R"({"filename":{}})")
                                               << R"(Member "filename" must be a string)";
    // Import needs its drafts member to be an array; a single object is refused, not wrapped.
    QTest::newRow("drafts an object") << QByteArray("/api/import") << QByteArray(R"({"drafts":{"filename":"a.md"}})")
                                      << R"(Member "drafts" must be an array)";
    QTest::newRow("clarified a bool") << QByteArray("/api/clarification/save") << QByteArray(R"({"clarified":true})")
                                      << R"(Member "clarified" must be a string)";
}

void TestDraftRoutes::wrongBodiesFailWithoutChanges()
{
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    // A real draft exists, so a body that got past the checks would have something to change.
    writeBytes(drafts() + "/a.md", kDraft);
    const auto before = snapshot(data());
    const HttpReply reply = postRaw(route, body);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", sstr(error)}}));
    QCOMPARE(snapshot(data()), before);
}

void TestDraftRoutes::trashAndArchiveFindFreeNames_data()
{
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("status");
    QTest::newRow("delete") << QByteArray("delete") << "_TRASH" << "trashed";
    QTest::newRow("archive") << QByteArray("archive") << "_ARCHIVE" << "archived";
}

void TestDraftRoutes::trashAndArchiveFindFreeNames()
{
    QFETCH(QByteArray, route);
    QFETCH(QString, folder);
    QFETCH(QString, status);
    const QString target = data() + "/" + folder;
    // Three rounds with the same name. Each new IDEA.md goes into the folder beside the earlier
    // ones, and the reply still names IDEA.md.
    for (int i = 0; i < 3; ++i) {
        writeBytes(drafts() + "/IDEA.md", "v" + QByteArray::number(i));
        const HttpReply reply = post("/api/drafts/" + route, {{"filename", "IDEA.md"}});
        QCOMPARE(reply.json(), Json({{"status", sstr(status)}, {"filename", "IDEA.md"}}));
    }
    // The first copy keeps its name; later ones take the first free _1, then _2.
    QCOMPARE(readBytes(target + "/IDEA.md"), QByteArray("v0"));
    QCOMPARE(readBytes(target + "/IDEA_1.md"), QByteArray("v1"));
    QCOMPARE(readBytes(target + "/IDEA_2.md"), QByteArray("v2"));
    QVERIFY(!QFileInfo::exists(drafts() + "/IDEA.md"));

    // Every ".md" is dropped from the stem; other names get "_N.md" appended.
    writeBytes(target + "/notes.txt", "old");
    writeBytes(drafts() + "/notes.txt", "new");
    QCOMPARE(post("/api/drafts/" + route, {{"filename", "notes.txt"}}).status, 200);
    QCOMPARE(readBytes(target + "/notes.txt_1.md"), QByteArray("new"));
    writeBytes(target + "/x.md.md", "old");
    writeBytes(drafts() + "/x.md.md", "new");
    QCOMPARE(post("/api/drafts/" + route, {{"filename", "x.md.md"}}).status, 200);
    // For example, x.md.md loses both ".md" parts, leaving the stem x, so the free name is x_1.md.
    // notes.txt has no ".md" to drop and becomes notes.txt_1.md.
    QCOMPARE(readBytes(target + "/x_1.md"), QByteArray("new"));
}

void TestDraftRoutes::draftNotFound_data()
{
    QTest::addColumn<QByteArray>("route");
    for (const char *route : {"delete", "archive", "promote", "score"})
        QTest::newRow(route) << QByteArray(route);
}

void TestDraftRoutes::draftNotFound()
{
    QFETCH(QByteArray, route);
    // A folder named like a draft does not count as one: both names give 404.
    QVERIFY(QDir().mkpath(drafts() + "/folder.md"));
    for (const char *name : {"NOPE.md", "folder.md"}) {
        const HttpReply reply = post("/api/drafts/" + route, {{"filename", name}});
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.json(), Json({{"error", "Draft not found"}}));
    }
}

void TestDraftRoutes::promote()
{
    // Two status lines: one with spaces around its value, and one empty and followed by a blank
    // line.
    const QByteArray text = "# P\n**Status:**   Review  \nbody\n**Status:**\n\n## Next\n";
    writeBytes(drafts() + "/P.md", text);
    const HttpReply reply = post("/api/drafts/promote", {{"filename", "P.md"}});
    // The package name is the draft's name with PKG_ in front.
    QCOMPARE(reply.json(), Json({{"status", "promoted"}, {"package", "PKG_P.md"}}));
    // An empty status line keeps the lines after it.
    const QByteArray approved = "# P\n**Status:** Approved\nbody\n**Status:** Approved\n\n## Next\n";
    QCOMPARE(readBytes(drafts() + "/P.md"), approved);
    // The same approved text goes back into the draft and into PACKAGES.
    QCOMPARE(readBytes(data() + "/PACKAGES/PKG_P.md"), approved);

    // Promoting again replaces the earlier package rather than picking a new name.
    writeBytes(drafts() + "/P.md", "# P2\n**Status:** Draft\n");
    QCOMPARE(post("/api/drafts/promote", {{"filename", "P.md"}}).status, 200);
    QCOMPARE(readBytes(data() + "/PACKAGES/PKG_P.md"), QByteArray("# P2\n**Status:** Approved\n"));
}

void TestDraftRoutes::score_data()
{
    QTest::addColumn<QByteArray>("scores");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("scored");
    // The scorecard lines of kDraft in the order ease, profitability, personal want, viral and
    // utility. Each row changes at most one of them, except the row that sets all five.
    const QStringList untouched = {"*   **Ease to Create:** [0-10]", "*   **Profitability:** [0-10]",
                                   "*   **Personal Want:** [User Scored]", "*   **Viral Potential:** [0-10]",
                                   "*   **Utility:** [0-10]"};
    // Copies the untouched lines with line i replaced.
    auto with = [&](int i, const QString &line) {
        QStringList l = untouched;
        l[i] = line;
        return l;
    };
    QTest::newRow("integer") << QByteArray(R"({"ease":7})") << with(0, "*   **Ease to Create:** 7") << true;
    // A number given as text counts as a score.
    QTest::newRow("text number") << QByteArray(R"({"viral":"8.5"})") << with(3, "*   **Viral Potential:** 8.5") << true;
    QTest::newRow("fraction") << QByteArray(R"({"profitability":7.25})") << with(1, "*   **Profitability:** 7.25") << true;
    QTest::newRow("null leaves the line") << QByteArray(R"({"utility":null})") << untouched << false;
    // A boolean is written as the word true, but it is not a numeric score, so the draft stays
    // unscored.
    QTest::newRow("boolean") << QByteArray(R"({"personal_want":true})") << with(2, "*   **Personal Want:** true") << false;
    // Backslashes and dollar signs are written as they are, not read as substitution references.
    // Text that is not a number does not make the draft scored.
    QTest::newRow("text kept literally") << QByteArray(R"({"utility":"\\1 $1 \\0"})")
                                         << with(4, "*   **Utility:** \\1 $1 \\0") << false;
    QStringList all = {"*   **Ease to Create:** 1", "*   **Profitability:** 2", "*   **Personal Want:** 3",
                       "*   **Viral Potential:** 4", "*   **Utility:** 5"};
    QTest::newRow("all five") << QByteArray(R"({"ease":1,"profitability":2,"personal_want":3,"viral":4,"utility":5})")
                              << all << true;
}

void TestDraftRoutes::score()
{
    QFETCH(QByteArray, scores);
    QFETCH(QStringList, lines);
    QFETCH(bool, scored);
    writeBytes(drafts() + "/S.md", kDraft);
    // Adds the filename to the row's scores to form the request body.
    Json body = *parseJson(scores);
    body["filename"] = "S.md";
    const HttpReply reply = post("/api/drafts/score", body);
    QCOMPARE(reply.json(), Json({{"status", "scored"}, {"filename", "S.md"}}));
    const QString text = QString::fromUtf8(readBytes(drafts() + "/S.md"));
    const QStringList all = text.split('\n');
    const qsizetype at = all.indexOf("## Scorecard");
    QCOMPARE(all.mid(at + 1, 5), lines);
    // The lines before the heading keep their count, so the same index finds the rest of kDraft.
    QCOMPARE(all.mid(at + 6), QString::fromUtf8(kDraft).split('\n').mid(at + 6));
    // One numeric line is enough: rows with a single number are listed as scored.
    QCOMPARE(m_ts->get("/api/drafts").json()[0]["is_scored"].get<bool>(), scored);
}

void TestDraftRoutes::createFromTitle()
{
    // "  Test " is trimmed and upper-cased into TEST.md, and each repeat takes the next free
    // suffix.
    for (const char *expected : {"TEST.md", "TEST_1.md", "TEST_2.md"}) {
        const HttpReply reply = post("/api/drafts/new", {{"title", "  Test "}, {"tags", " a, b "}});
        QCOMPARE(reply.json(), Json({{"status", "created"}, {"filename", expected}}));
    }
    const QString text = QString::fromUtf8(readBytes(drafts() + "/TEST.md"));
    // The heading keeps the title's own case and is followed by today's date.
    QVERIFY(text.startsWith("# Test\n**Date:** " + QDate::currentDate().toString("yyyy-MM-dd") + "\n"));
}

void TestDraftRoutes::namesFromAnyTitle_data()
{
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("names"); // creating the same title again and again
    const QString sentence = QString("The quick brown fox jumps over the lazy dog again ").repeated(6).trimmed();
    // For example, each repeat of the upper-case words is 50 characters, so the first 100 are
    // exactly two repeats ending in "_". Cutting back to the last "_" drops it, leaving a
    // 99-character name that ends on a whole word.
    QString cut = "THE_QUICK_BROWN_FOX_JUMPS_OVER_THE_LAZY_DOG_AGAIN_";
    cut = cut.repeated(3).left(100);
    cut.truncate(cut.lastIndexOf('_'));
    QTest::newRow("a pasted sentence") << sentence << QStringList{cut + ".md", cut + "_1.md"};
    // Without any Latin letter, the name falls back to IDEA_ and today's date.
    QTest::newRow("no Latin letters") << "日本語" << QStringList{"IDEA_" + today + ".md", "IDEA_" + today + "_1.md"};
    QTest::newRow("only punctuation") << "!!!" << QStringList{"IDEA_" + today + ".md"};
    // Non-Latin words are dropped from a title that also has Latin ones.
    QTest::newRow("Latin word after others") << "Idea 日本語" << QStringList{"IDEA.md"};
    // A single word longer than the limit is cut at 100 characters.
    QTest::newRow("one endless word") << QString(400, 'x') << QStringList{QString(100, 'X') + ".md"};
}

// Each name fits a file system with room for the "_N" suffix and for a copy of a copy of it (a
// conflict copy adds 74 bytes before ".md"), and none is hidden.
void TestDraftRoutes::namesFromAnyTitle()
{
    QFETCH(QString, title);
    QFETCH(QStringList, names);
    for (const QString &name : names) {
        const HttpReply reply = post("/api/drafts/new", {{"title", sstr(title)}});
        QCOMPARE(reply.json(), Json({{"status", "created"}, {"filename", sstr(name)}}));
        // For example, the longest name here, 100 X plus ".md", is 103 bytes. With two conflict
        // additions of 74 bytes that makes 251, within 255.
        QVERIFY(name.toUtf8().size() + 2 * 74 <= 255);
        // The draft's heading keeps the title exactly as given.
        QVERIFY(QString::fromUtf8(readBytes(drafts() + "/" + name)).startsWith("# " + title + "\n"));
    }
    // The same title through a clarification item: the item goes into the new draft, then away.
    QCOMPARE(post("/api/clarification/add", {{"text", "fragment"}}).status, 200);
    // The item is matched through original, and the new draft takes the same title.
    const HttpReply reply = post("/api/clarification/to-draft", {{"original", "fragment"}, {"title", sstr(title)}});
    QCOMPARE(reply.status, 200);
    QVERIFY(QFileInfo::exists(drafts() + "/" + qstr(reply.json()["filename"].get<std::string>())));
    // Once the draft exists, the item is gone from the list.
    QCOMPARE(m_ts->get("/api/clarification").json(), Json::array());
}

void TestDraftRoutes::tagsReachTheTagsLine()
{
    HttpReply reply = post("/api/drafts/new", {{"title", "Tagged"}, {"tags", " music, tools "}});
    // Tags are trimmed and kept in the record as a list.
    QCOMPARE(reply.json(), Json({{"status", "created"}, {"filename", "TAGGED.md"}}));
    const Json listed = m_ts->get("/api/drafts").json()[0];
    QCOMPARE_JSON(listed["tags"], Json({"music", "tools"}));
    QVERIFY(QString::fromUtf8(readBytes(drafts() + "/TAGGED.md")).contains("\n**Tags:** music, tools\n"));

    // No tags: the line stays as the template has it; line breaks cannot start new lines.
    QCOMPARE(post("/api/drafts/new", {{"title", "Bare"}}).status, 200);
    QVERIFY(QString::fromUtf8(readBytes(drafts() + "/BARE.md")).contains("\n**Tags:** \n"));
    QCOMPARE(post("/api/drafts/new", {{"title", "Odd"}, {"tags", "a\n# Not a title"}}).status, 200);
    // The line break in the tags becomes a space, so "# Not a title" cannot become a heading.
    QVERIFY(QString::fromUtf8(readBytes(drafts() + "/ODD.md")).contains("\n**Tags:** a # Not a title\n"));
}

// The clarification item goes only once its draft exists: a failed creation keeps the fragment.
void TestDraftRoutes::toDraftKeepsTheItemWhenCreationFails()
{
    QCOMPARE(post("/api/clarification/add", {{"text", "precious fragment"}}).status, 200);
    // A file in place of the drafts folder makes every draft write fail.
    QVERIFY(QDir(drafts()).removeRecursively());
    writeBytes(drafts(), "not a folder");
    const HttpReply reply = post("/api/clarification/to-draft", {{"original", "precious fragment"}, {"title", "Idea"}});
    // The write fails with a server error.
    QCOMPARE(reply.status, 500);
    QCOMPARE(m_ts->get("/api/clarification").json(), Json({"precious fragment"}));
}

void TestDraftRoutes::clarificationFlow()
{
    const auto &s = m_ts->server();
    HttpReply reply = post("/api/clarification/add", {{"text", "foo bar"}});
    QCOMPARE(reply.json(), Json({{"status", "added"}}));
    QCOMPARE(post("/api/clarification/add", {{"text", "foo"}}).status, 200);
    QCOMPARE(post("/api/clarification/add", {{"text", "keep me"}}).status, 200);
    // The first add creates the file with its heading and status lines, and items follow in the
    // order added.
    QCOMPARE(readBytes(s.needClarificationFile()),
             QByteArray("# NEED CLARIFICATION\n**Status:** Awaiting Input\n\nThe following fragments need elaboration:\n\n"
                        "- [ ] foo bar\n- [ ] foo\n- [ ] keep me\n"));
    // Text of only spaces is refused.
    QCOMPARE(post("/api/clarification/add", {{"text", "  "}}).json(), Json({{"error", "Missing text"}}));

    // The first open item containing the text goes.
    reply = post("/api/clarification/save", {{"original", "foo"}, {"clarified", "Foo, clarified"}});
    QCOMPARE(reply.json(), Json({{"status", "clarified"}}));
    // "foo" is contained in "foo bar", which is listed first. So "foo bar" goes, and the item
    // "foo" stays.
    QCOMPARE(m_ts->get("/api/clarification").json(), Json({"foo", "keep me"}));
    // The clarified text is appended under a heading of its own.
    QCOMPARE(readBytes(s.clarifiedFile()), QByteArray("\n## Foo, clarified\n(Processed via Kindral)\n\n"));
    QCOMPARE(post("/api/clarification/save", {{"original", "x"}, {"clarified", " "}}).json(),
             Json({{"error", "Missing clarified text"}}));

    // The padded original still finds "keep me", and the padded pitch is trimmed into the draft.
    reply = post("/api/clarification/to-draft",
                 {{"original", " keep me "}, {"title", "Kept Idea"}, {"tags", "t"}, {"pitch", " A pitch. "}});
    QCOMPARE(reply.json(), Json({{"status", "created"}, {"filename", "KEPT_IDEA.md"}}));
    QCOMPARE(m_ts->get("/api/clarification").json(), Json({"foo"}));
    const QString text = QString::fromUtf8(readBytes(drafts() + "/KEPT_IDEA.md"));
    QVERIFY(text.contains("A pitch.\n"));
    // The fragment is quoted at the end of the new draft.
    QVERIFY(text.endsWith("\n## Original Fragment\n> keep me\n"));
    // A missing title refuses the request and keeps "foo" in the list.
    QCOMPARE(post("/api/clarification/to-draft", {{"original", "foo"}, {"title", ""}}).json(),
             Json({{"error", "Missing title"}}));
    QCOMPARE(m_ts->get("/api/clarification").json(), Json({"foo"}));
    QCOMPARE_JSON(m_ts->get("/api/stats").json()["clarified_count"], 1);
}

void TestDraftRoutes::clarifyWithUnknownOriginalStillAppends()
{
    const auto &s = m_ts->server();
    // An original that matches nothing is no error.
    QCOMPARE(post("/api/clarification/save", {{"original", "nothing like it"}, {"clarified", "c"}}).status, 200);
    // No item list existed, and none is created.
    QVERIFY(!QFileInfo::exists(s.needClarificationFile()));
    QCOMPARE(readBytes(s.clarifiedFile()), QByteArray("\n## c\n(Processed via Kindral)\n\n"));
}

void TestDraftRoutes::import()
{
    writeBytes(drafts() + "/OLD.md", "old");
    // Two good elements among others: a duplicate name, a name already in DRAFTS, empty content, a
    // number as name, no content, a non-object and an escaping name.
    const Json elements = Json::parse(R"([
        {"filename": "ONE.md", "content": "first"},
        {"filename": "ONE.md", "content": "second"},
        {"filename": "OLD.md", "content": "overwrite?"},
        {"filename": "EMPTY.md", "content": ""},
        {"filename": 7, "content": "x"},
        {"filename": "NOCONTENT.md"},
        "not an object",
        {"filename": "../escape.md", "content": "x"},
        {"filename": "TWO.md", "content": "two"}
    ])");
    const HttpReply reply = post("/api/import", {{"drafts", elements}});
    // Only ONE.md, in its first copy, and TWO.md count.
    QCOMPARE(reply.json(), Json({{"status", "imported"}, {"count", 2}}));
    QCOMPARE(readBytes(drafts() + "/ONE.md"), QByteArray("first"));
    // An existing draft is not overwritten by import.
    QCOMPARE(readBytes(drafts() + "/OLD.md"), QByteArray("old"));
    QCOMPARE(readBytes(drafts() + "/TWO.md"), QByteArray("two"));
    // Empty content writes no file here, unlike save.
    QCOMPARE(QDir(drafts()).entryList(QDir::Files), QStringList({"OLD.md", "ONE.md", "TWO.md"}));
    QVERIFY(!QFileInfo::exists(data() + "/escape.md"));
    // A body without drafts, or with a null one, imports nothing and is no error.
    for (const Json &body : {Json::object(), Json{{"drafts", nullptr}}})
        QCOMPARE(post("/api/import", body).json(), Json({{"status", "imported"}, {"count", 0}}));
}

void TestDraftRoutes::listingFollowsChanges()
{
    writeBytes(drafts() + "/A.md", "# Aaaa");
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["title"], "Aaaa");
    // Same size, written right away: still seen.
    QCOMPARE(post("/api/drafts/save", {{"filename", "A.md"}, {"content", "# Bbbb"}}).status, 200);
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["title"], "Bbbb");
    // Each new media file of A is seen on the next request.
    writeBytes(m_ts->server().mediaDir() + "/A/audio/a.wav", "w");
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["media_count"], 1);
    writeBytes(m_ts->server().mediaDir() + "/A/audio/b.wav", "w");
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["media_count"], 2);
    // A deleted draft leaves both the listing and the stats.
    QCOMPARE(post("/api/drafts/delete", {{"filename", "A.md"}}).status, 200);
    QCOMPARE(m_ts->get("/api/drafts").json(), Json::array());
    QCOMPARE_JSON(m_ts->get("/api/stats").json()["total_drafts"], 0);
}

// The version a save names must be the file's current one; a save without it overwrites as before.
void TestDraftRoutes::saveWithBaseHash_data()
{
    QTest::addColumn<QByteArray>("onDisk"); // empty: no file
    QTest::addColumn<QByteArray>("baseOf"); // the text whose hash the editor sends; empty: no base_hash
    QTest::addColumn<bool>("saved");
    const QByteArray opened = "# Idea\n\nmy notes\n";
    const QByteArray appended = opened + "\n\n## Transcript\n\nspoken words\n";
    QTest::newRow("unchanged since opened") << opened << opened << true;
    // Text was appended after the editor opened the file, so the hashes differ and the save is
    // refused.
    QTest::newRow("a job appended meanwhile") << appended << opened << false;
    // The hash covers the raw bytes, so a byte order mark alone makes the file a different
    // version.
    QTest::newRow("byte order mark counts") << QByteArray("\xEF\xBB\xBF") + opened << opened << false;
    QTest::newRow("no precondition") << appended << QByteArray() << true;
    // The file is gone, so no named version can match, and the save must not recreate it.
    QTest::newRow("file gone meanwhile") << QByteArray() << opened << false;
}

void TestDraftRoutes::saveWithBaseHash()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, baseOf);
    QFETCH(bool, saved);
    const QString file = drafts() + "/IDEA.md";
    if (!onDisk.isEmpty())
        writeBytes(file, onDisk);
    Json body = {{"filename", "IDEA.md"}, {"content", "# Idea\n\nmine\n"}};
    if (!baseOf.isEmpty())
        body["base_hash"] = sstr(sha256Hex(baseOf));
    const HttpReply reply = post("/api/drafts/save", body);
    if (saved) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(readBytes(file), QByteArray("# Idea\n\nmine\n"));
        QCOMPARE_JSON(reply.json()["content_hash"], sstr(sha256Hex("# Idea\n\nmine\n")));
        return;
    }
    // A 409 with the error and the current state for the editor.
    QCOMPARE(reply.status, 409);
    QCOMPARE_JSON(reply.json()["error"], "Draft changed since it was opened");
    if (onDisk.isEmpty()) {
        // There is nothing to offer when the file is gone, and the file is not recreated.
        QCOMPARE_JSON(reply.json()["current"], nullptr);
        QVERIFY(!QFileInfo::exists(file));
        return;
    }
    QCOMPARE(readBytes(file), onDisk);
    const Json current = reply.json()["current"];
    // The conflict reply carries the full parsed record of the file, its hash included.
    QCOMPARE_JSON(current, *parseDraft(file, m_ts->server().mediaDir()));
    QCOMPARE_JSON(current["content_hash"], sstr(sha256Hex(onDisk)));
    // The hash the conflict reply carries is the one the next save may name.
    body["base_hash"] = current["content_hash"];
    QCOMPARE(post("/api/drafts/save", body).status, 200);
}

void TestDraftRoutes::oneDraftRoute_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // The path segment is percent-decoded: "A%20B.md" names "A B.md".
    QTest::newRow("draft") << QByteArray("/api/drafts/A%20B.md") << 200;
    QTest::newRow("package") << QByteArray("/api/packages/PKG_A.md") << 200;
    QTest::newRow("missing draft") << QByteArray("/api/drafts/NONE.md") << 404;
    // A package lives in PACKAGES, so the drafts route doesn't find it.
    QTest::newRow("a package is not a draft") << QByteArray("/api/drafts/PKG_A.md") << 404;
    // Decoded, the segment climbs out of DRAFTS and is refused as invalid, unlike a body name,
    // which is never decoded.
    QTest::newRow("encoded escape") << QByteArray("/api/drafts/..%2Fmurvelbox_config.json") << 400;
    // A file that is not UTF-8 gives no record, so it counts as not found.
    QTest::newRow("not UTF-8") << QByteArray("/api/drafts/BIN.md") << 404;
}

void TestDraftRoutes::oneDraftRoute()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    const auto &s = m_ts->server();
    writeBytes(drafts() + "/A B.md", kDraft);
    writeBytes(drafts() + "/BIN.md", "\xFF\xFE");
    writeBytes(s.mediaDir() + "/A B/original/x.mp4", "v");
    writeBytes(s.packagesDir() + "/PKG_A.md", "# Package");
    const HttpReply reply = m_ts->get(target);
    QCOMPARE(reply.status, status);
    if (status != 200)
        return;
    const QString dir = target.startsWith("/api/drafts/") ? drafts() : s.packagesDir();
    // The expected name is the last segment, decoded the same way.
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(target.mid(target.lastIndexOf('/') + 1)));
    QCOMPARE_JSON(reply.json(), *parseDraft(dir + "/" + name, s.mediaDir()));
    if (dir == drafts()) {
        QCOMPARE_JSON(reply.json()["media_count"], 1);
        // The same record the listing carries.
        QCOMPARE_JSON(reply.json(), m_ts->get("/api/drafts").json()[0]);
    }
    // Without the bearer token, even a valid target is refused.
    QCOMPARE(m_ts->client().get(target).status, 401);
}

// Delete or archive, find it in its listing, restore it: the same bytes back in DRAFTS under its
// name, gone from the folder, and a "create" in the ledger so peers get it back too.
void TestDraftRoutes::restoreBringsTheDraftBack_data()
{
    QTest::addColumn<QByteArray>("removal");
    QTest::addColumn<QByteArray>("folder");
    QTest::newRow("trash") << QByteArray("delete") << QByteArray("trash");
    QTest::newRow("archive") << QByteArray("archive") << QByteArray("archive");
}

void TestDraftRoutes::restoreBringsTheDraftBack()
{
    QFETCH(QByteArray, removal);
    QFETCH(QByteArray, folder);
    const auto &s = m_ts->server();
    // Each folder route reads its own directory.
    const QString dir = folder == "trash" ? s.trashDir() : s.archiveDir();
    writeBytes(drafts() + "/IDEA.md", kDraft);
    writeBytes(s.mediaDir() + "/IDEA/original/x.mp4", "v");
    // The folder listing starts empty.
    QCOMPARE(m_ts->get("/api/" + folder).json(), Json::array());
    QCOMPARE(post("/api/drafts/" + removal, {{"filename", "IDEA.md"}}).status, 200);

    const Json listed = m_ts->get("/api/" + folder).json();
    QCOMPARE(listed.size(), std::size_t(1));
    // The folder listing carries the record a parse of the removed file gives, media count
    // included.
    QCOMPARE_JSON(listed[0], *parseDraft(dir + "/IDEA.md", s.mediaDir()));
    QCOMPARE_JSON(listed[0]["media_count"], 1);
    QCOMPARE(m_ts->client().get("/api/" + folder).status, 401);

    // The ledger's highest sequence before the restore; the restore's entry must come after it.
    const qint64 seqBefore = s.syncLedger()->maxSeq();
    const HttpReply reply = post("/api/" + folder + "/restore", {{"filename", "IDEA.md"}});
    QCOMPARE(reply.json(), Json({{"status", "restored"}, {"filename", "IDEA.md"}}));
    QCOMPARE(readBytes(drafts() + "/IDEA.md"), kDraft);
    QVERIFY(!QFileInfo::exists(dir + "/IDEA.md"));
    QCOMPARE(m_ts->get("/api/" + folder).json(), Json::array());
    QCOMPARE_JSON(m_ts->get("/api/drafts").json()[0]["filename"], "IDEA.md");
    const Json entries = s.syncLedger()->getLatestLedgerEntries(QStringLiteral("draft"), QStringLiteral("IDEA.md"), 1);
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE_JSON(entries[0]["action"], "create");
    QVERIFY(entries[0]["seq"].get<qint64>() > seqBefore);
}

// Every refusal leaves the folder and DRAFTS as they were; above all a live draft of the same
// name is never replaced by the restored one.
void TestDraftRoutes::restoreRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // Here an empty filename counts as missing, while save calls it invalid.
    QTest::newRow("no filename") << QByteArray("{}") << 400 << "Missing filename";
    QTest::newRow("empty filename") << QByteArray(R"({"filename":""})") << 400 << "Missing filename";
    QTest::newRow("escape") << QByteArray(R"({"filename":"../murvelbox_config.json"})") << 400 << "Invalid filename";
    QTest::newRow("subfolder") << QByteArray(R"({"filename":"sub/x.md"})") << 400 << "Invalid filename";
    QTest::newRow("not there") << QByteArray(R"({"filename":"NOPE.md"})") << 404 << "Draft not found";
    QTest::newRow("a folder") << QByteArray(R"({"filename":"folder.md"})") << 404 << "Draft not found";
    // A 409 naming the draft when DRAFTS already has a live file of that name.
    QTest::newRow("live draft of that name") << QByteArray(R"({"filename":"LIVE.md"})") << 409
                                             << "A draft named LIVE.md already exists";
    QTest::newRow("filename a number") << QByteArray(R"({"filename":5})") << 400
                                       << R"(Member "filename" must be a string)";
}

void TestDraftRoutes::restoreRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    const auto &s = m_ts->server();
    // Both folders get the same entries, so each row tests trash and archive alike.
    for (const QString &dir : {s.trashDir(), s.archiveDir()}) {
        writeBytes(dir + "/LIVE.md", "the removed text");
        writeBytes(dir + "/sub/x.md", "nested");
        QVERIFY(QDir().mkpath(dir + "/folder.md"));
    }
    writeBytes(drafts() + "/LIVE.md", "the live text");
    // Taken once: the trash request must leave everything unchanged so the archive request
    // compares against the same snapshot.
    const auto before = snapshot(data());
    for (const QByteArray folder : {"trash", "archive"}) {
        const HttpReply reply = postRaw("/api/" + folder + "/restore", body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json(), Json({{"error", sstr(error)}}));
        QCOMPARE(snapshot(data()), before);
    }
}

QTEST_GUILESS_MAIN(TestDraftRoutes)
#include "test_draft_routes.moc"
