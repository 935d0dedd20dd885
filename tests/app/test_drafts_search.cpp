// The drafts screen's search: the server's full-text hits while it is reachable, the title-and-tags
// filter when it is not or refuses the text, and the line that says which one the list shows.
// The server is a fake on 127.0.0.1 that plays the search route.
#include "app/shell/app_paths.h"
#include "app/shell/app_root.h"
#include "app/companion/companion.h"
#include "app/companion/draft_search.h"
#include "app_test_support.h"
#include "client/client_state.h"
#include "common/console.h"
#include "fake_http_server.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links in the statically built QML module, so the app's QML types resolve when the main window
// loads.
Q_IMPORT_QML_PLUGIN(MurvelboxPlugin)

using namespace murvel;
using namespace murvel::app;
using namespace murvel::app::test;
using murvel::test::FakeHttpServer;
using murvel::test::FakeReply;
using murvel::test::SeenRequest;

namespace {

// Serializes the JSON body and labels it application/json. The remaining reply fields are false
// and empty.
FakeReply json(int status, const Json &body) { return FakeReply{status, QByteArray::fromStdString(body.dump()), "application/json", false, {}}; }

// Builds one listing record. Its content is a Markdown heading of the title, which is what the
// open draft view shows as selectedDraft content.
Json draft(const char *filename, const char *title, const char *status, Json tags)
{
    return Json{{"filename", filename}, {"title", title}, {"status", status}, {"tags", std::move(tags)}, {"date", "2026-12-01"},
                {"content", std::string("# ") + title + "\n"}};
}

// Builds a hit in the shape the search route returns. Highlights are [offset, length] pairs into
// the snippet, and media_path and start are null for drafts.
Json hit(const char *filename, const char *snippet, Json highlights)
{
    return Json{{"kind", "draft"}, {"title", filename}, {"filename", filename}, {"idea", filename}, {"snippet", snippet},
                {"highlights", std::move(highlights)}, {"media_path", nullptr}, {"start", nullptr}};
}

// Tags are sun, kitchen and plants, and statuses are Draft, Review and Draft. So "kitchen" finds
// only B offline, "g" finds only C through "Garden log", and the Review chip keeps only B.
Json threeDrafts()
{
    return Json::array({draft("A.md", "Solar oven", "Draft", {"sun"}), draft("B.md", "Tea timer", "Review", {"kitchen"}),
                        draft("C.md", "Garden log", "Draft", {"plants"})});
}

// The listing the fake serves; a test changes it to see the list refreshed.
Json &servedDrafts()
{
    // A function-local static that persists across test functions. Each test that replaces the
    // listing restores threeDrafts before it ends.
    static Json drafts = threeDrafts();
    return drafts;
}

// Three drafts; "kettle" is in two bodies (not titles or tags), the server ranks B first.
FakeReply serve(const SeenRequest &r)
{
    // Routes are matched in order. The "kettle" and quoted-"tea" prefixes must come before the
    // bare "/api/search" catch-all, which answers every other query with zero results.
    if (r.target == "/api/ping")
        return json(200, Json{{"status", "ok"}, {"name", "Murvelbox"}, {"version", "3.0.7"}});
    if (r.target == "/api/drafts")
        return json(200, servedDrafts());
    // The results repeat B and include GONE.md, which is not in the listing. The screen is
    // expected to show just B then A, so it drops hits with no listed draft and repeated files
    // while keeping the server's ranking.
    if (r.target.startsWith("/api/search?q=kettle&"))
        return json(200, Json{{"query", "kettle"}, {"total", 4}, {"limit", 100}, {"offset", 0},
                              {"results", Json::array({hit("B.md", "a <kettle> that sings", Json::array({Json::array({3, 6})})),
                                                       hit("GONE.md", "kettle", Json::array()),
                                                       hit("A.md", "boils the kettle", Json::array({Json::array({10, 6})})),
                                                       hit("B.md", "kettle again", Json::array())})}});
    // %22 is the URL-encoded double quote, so any query starting with a quote followed by tea gets
    // this 400. Its error text is shown inside the fallback note.
    if (r.target.startsWith("/api/search?q=%22tea"))
        return json(400, Json{{"error", "Unbalanced quote in the search text"}});
    if (r.target.startsWith("/api/search"))
        return json(200, Json{{"query", ""}, {"total", 0}, {"results", Json::array()}});
    return json(404, Json{{"error", "Not found"}});
}

} // namespace

// m_window and m_engine, and helpers such as find, shown and openMainWindow, come from the
// ScreenDriver base.
class TestDraftsSearch : public QObject, protected ScreenDriver
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void markedSnippet_data();
    void markedSnippet();
    void serverHitsInTheServersOrder();
    void refusedTextFallsBackToTitlesAndTags();
    void oneLetterStaysLocal();
    void refreshKeepsTheRowsAndRereadsTheOpenDraft();
    void filterChangesRowsInPlaceAndStartsAtTheTop();
    // Qt Test runs the slots in declaration order against one window and one fake server. This one
    // must stay last because it destroys the server.
    void offlineSearchesTitlesAndTags();

private:
    void search(const QString &text);
    QStringList listed() const;
    int searchRequests() const;
    QString note() const { return text(QStringLiteral("draftsSearchNote")); }

    // Holds the settings file and the documents directory for the whole test case.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<client::ClientState> m_state;
};

void TestDraftsSearch::initTestCase()
{
    setResolvedPaths({m_dir.path(), QDir::tempPath()});
    // Console output is discarded.
    setConsoleSink([](const QString &) {});
    m_server = std::make_unique<FakeHttpServer>(serve);
    // ClientState reads its server URL and token from this file when constructed. That is how it
    // reaches the fake and sends the token checked in serverHitsInTheServersOrder. sync writes the
    // file to disk before that read.
    QSettings stored(m_dir.filePath(QStringLiteral("settings/client.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("serverUrl"), m_server->baseUrl());
    stored.setValue(QStringLiteral("authToken"), QStringLiteral("drafts-search-token"));
    stored.setValue(QStringLiteral("autoUpdateEnabled"), false);
    stored.sync();
    client::ClientState::Options options;
    options.settingsFile = stored.fileName();
    options.useKeychain = false;
    options.monitorIntervalMs = 100;
    m_state = std::make_unique<client::ClientState>(options);
    m_state->api().setTimeouts({2000, 2000, 2000});
    // The test treats an empty string from _init as success; any text is the failure reason.
    QCOMPARE(QCoro::waitFor(m_state->_init(m_dir.filePath(QStringLiteral("docs")))), QString());
    Companion::attach(m_state.get());
    // A zero debounce starts each search as soon as textEdited fires rather than after
    // kDebounceMs. cleanupTestCase puts the default back.
    DraftSearch::setDebounceMs(0);
    AppRoot::setLaunchOptions(QStringLiteral("client"), false);
    openMainWindow();
    QVERIFY(m_window);
    m_window->resize(1280, 800);
    QTRY_VERIFY(shown(QStringLiteral("appShell")));
    QTRY_VERIFY(m_state->connected());
    // Index 1 is the drafts page. Setup waits until the three served drafts are listed, so every
    // test starts from a loaded list.
    QVERIFY(find(QStringLiteral("appShell"))->setProperty("selectedIndex", 1));
    QTRY_COMPARE(listed().size(), 3);
}

void TestDraftsSearch::cleanupTestCase()
{
    // Tears down in the reverse order of setup: the QML engine, then the companion's link to the
    // state, then the state and the server. The static debounce and launch options go back to
    // their defaults.
    m_engine.reset();
    Companion::attach(nullptr);
    m_state.reset();
    m_server.reset();
    DraftSearch::setDebounceMs(DraftSearch::kDebounceMs);
    AppRoot::setLaunchOptions({}, false);
}

void TestDraftsSearch::search(const QString &text)
{
    QObject *field = find(QStringLiteral("draftsSearchField"));
    QVERIFY(field);
    // Setting the text and then emitting textEdited mimics a user edit. The search reacts to that
    // signal, which a programmatic text change does not emit.
    field->setProperty("text", text);
    QVERIFY(QMetaObject::invokeMethod(field, "textEdited"));
}

QStringList TestDraftsSearch::listed() const
{
    QStringList names;
    auto *list = qobject_cast<QQuickItem *>(find(QStringLiteral("draftsList")));
    if (!list)
        return names;
    const QVariant model = list->property("model");
    auto *drafts = model.value<QAbstractItemModel *>();
    // Reads each row's filename role, looked up by role name, so the order matches the list's
    // display order. Returns an empty list if the list or its model is missing.
    for (int row = 0; drafts && row < drafts->rowCount(); ++row)
        names << drafts->index(row, 0).data(drafts->roleNames().key("filename")).toString();
    return names;
}

int TestDraftsSearch::searchRequests() const
{
    // Counts every request to the search route that the fake has seen, whatever the query.
    return m_server->countStartingWith("/api/search");
}

// Each highlight is an [offset, length] pair in UTF-16 units. The expected output HTML-escapes the
// snippet and bolds each valid range in offset order. Of two overlapping ranges it keeps the
// earlier one, as with [0,4] then [2,4] on "kettle" giving only "kett". It clips a range at the
// end of the text and skips negative, out-of-range, empty or malformed entries.
void TestDraftsSearch::markedSnippet_data()
{
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QString>("highlights");
    QTest::addColumn<QString>("marked");
    QTest::newRow("one word") << "a kettle sings" << "[[2,6]]" << "a <b>kettle</b> sings";
    QTest::newRow("markup in the text is escaped") << "<i>kettle</i> & co" << "[[3,6]]" << "&lt;i&gt;<b>kettle</b>&lt;/i&gt; &amp; co";
    QTest::newRow("two words, given out of order") << "tea and kettle" << "[[8,6],[0,3]]" << "<b>tea</b> and <b>kettle</b>";
    QTest::newRow("overlap keeps the first") << "kettle" << "[[0,4],[2,4]]" << "<b>kett</b>le";
    QTest::newRow("range past the end is cut") << "tea" << "[[1,50]]" << "t<b>ea</b>";
    QTest::newRow("nonsense ranges are ignored") << "tea" << R"([[-1,2],[5,1],[0,0],"x",[1]])" << "tea";
    // "é" and "☕" are one UTF-16 unit each, so c, a, f, é, space, ☕ and space put "kettle" at
    // offset 7.
    QTest::newRow("UTF-16 offsets") << "café ☕ kettle" << "[[7,6]]" << "café ☕ <b>kettle</b>";
}

void TestDraftsSearch::markedSnippet()
{
    QFETCH(QString, snippet);
    QFETCH(QString, highlights);
    QTEST(app::markedSnippet(snippet, *parseJson(highlights.toUtf8())), "marked");
}

void TestDraftsSearch::serverHitsInTheServersOrder()
{
    // A word of more than one letter goes to the server. The note tells which source the list is
    // showing.
    search(QStringLiteral("kettle"));
    QTRY_COMPARE(note(), QStringLiteral("Full-text search on the server"));
    // Neither title nor tags hold the word: the local filter would show nothing.
    QCOMPARE(listed(), (QStringList{QStringLiteral("B.md"), QStringLiteral("A.md")}));
    SeenRequest sent;
    for (const SeenRequest &r : m_server->requests())
        if (r.target.startsWith("/api/search"))
            sent = r;
    // The query adds kind=draft and limit=100, and the stored token travels as a Bearer
    // authorization header.
    QCOMPARE(sent.target, QByteArray("/api/search?q=kettle&kind=draft&limit=100"));
    QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer drafts-search-token"));
    QTRY_VERIFY(find(QStringLiteral("draftItem_B.md")));
    // In "a <kettle> that sings" the highlight [3,6] starts after "a <" and covers "kettle". The
    // angle brackets around it are escaped and only the word is bolded.
    QCOMPARE(findByName(find(QStringLiteral("draftItem_B.md")), QStringLiteral("snippetLabel"))->property("text").toString(),
             QStringLiteral("a &lt;<b>kettle</b>&gt; that sings"));
    saveScreenshots(m_window, QStringLiteral("companion-drafts-server-search"), {QSize(1280, 800), QSize(390, 844)});

    // The status chip still applies to the server's hits.
    QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("draftChip_Review")), "clicked"));
    // Of the two server hits, only B has the Review status.
    QTRY_COMPARE(listed(), QStringList{QStringLiteral("B.md")});
    QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("draftChip_All")), "clicked"));
    search(QString());
    QTRY_COMPARE(listed().size(), 3);
    QVERIFY(!shown(QStringLiteral("draftsSearchNote")));
}

void TestDraftsSearch::refusedTextFallsBackToTitlesAndTags()
{
    // The unbalanced quote draws a 400. The note quotes the server's error, and the local
    // title-and-tag filter matches nothing for this text.
    search(QStringLiteral("\"tea"));
    QTRY_COMPARE(note(), QStringLiteral("Server search failed (Unbalanced quote in the search text): matching titles and tags"));
    QCOMPARE(listed(), QStringList{});
    // The balanced form also starts with %22tea, so the fake refuses it too. The test only waits
    // until the note stops saying the server is being searched.
    search(QStringLiteral("\"tea\""));
    QTRY_VERIFY(note() != QLatin1String("Searching the server..."));
    search(QString());
    QTRY_COMPARE(listed().size(), 3);
}

void TestDraftsSearch::oneLetterStaysLocal()
{
    const int before = searchRequests();
    // A one-letter query is filtered locally and at once: the note and rows are checked without
    // waiting, and after pending events run no search request has been sent.
    search(QStringLiteral("g"));
    QCOMPARE(note(), QStringLiteral("Matching titles and tags"));
    QCOMPARE(listed(), QStringList{QStringLiteral("C.md")});
    QCoreApplication::processEvents();
    QCOMPARE(searchRequests(), before);
    search(QString());
}

void TestDraftsSearch::refreshKeepsTheRowsAndRereadsTheOpenDraft()
{
    auto *drafts = qobject_cast<QAbstractItemModel *>(find(QStringLiteral("draftsModel")));
    QVERIFY(drafts);
    // Opens B so the test can check that a later refresh reloads the open draft.
    QVERIFY(QMetaObject::invokeMethod(find(QStringLiteral("draftItem_B.md")), "clicked"));
    QObject *view = find(QStringLiteral("draftsView"));
    QTRY_COMPARE(view->property("selectedDraft").toMap().value(QStringLiteral("content")).toString(), QStringLiteral("# Tea timer\n"));

    Json changed = threeDrafts();
    changed[1]["content"] = "# Tea timer\nNow with a whistle.\n";
    changed.push_back(draft("D.md", "Wind vane", "Draft", {"roof"}));
    // B's content changes and D is appended. The refresh must insert one row at index 3 without a
    // model reset, and the open view must show B's new content.
    servedDrafts() = changed;
    QSignalSpy resets(drafts, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(drafts, &QAbstractItemModel::rowsInserted);
    QVERIFY(QMetaObject::invokeMethod(drafts, "refresh"));
    QTRY_COMPARE(listed().size(), 4);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 3);
    QTRY_COMPARE(view->property("selectedDraft").toMap().value(QStringLiteral("content")).toString(),
                 QStringLiteral("# Tea timer\nNow with a whistle.\n"));

    // Restoring the three drafts removes D, again without a reset, and leaves the listing as the
    // following tests expect it.
    servedDrafts() = threeDrafts();
    QVERIFY(QMetaObject::invokeMethod(drafts, "refresh"));
    QTRY_COMPARE(listed().size(), 3);
    QCOMPARE(resets.count(), 0);
}

// A keystroke removes and inserts rows instead of resetting the list (which made every delegate
// anew), and the filtered list shows from its top.
void TestDraftsSearch::filterChangesRowsInPlaceAndStartsAtTheTop()
{
    auto *drafts = qobject_cast<QAbstractItemModel *>(find(QStringLiteral("draftsModel")));
    QObject *list = find(QStringLiteral("draftsList"));
    QVERIFY(drafts && list);
    Json many = Json::array();
    // Builds N100.md to N179.md, where odd i are titled "Pump" and even i "Sail". Only the 40 Pump
    // drafts contain a "p", the first of them being N101.md.
    for (int i = 0; i < 80; ++i) {
        const std::string name = "N" + std::to_string(100 + i) + ".md";
        many.push_back(draft(name.c_str(), i % 2 ? "Pump" : "Sail", "Draft", {"x"}));
    }
    servedDrafts() = many;
    QVERIFY(QMetaObject::invokeMethod(drafts, "refresh"));
    QTRY_COMPARE(listed().size(), 80);
    // Scrolls to the bottom first, so the return to the top after filtering can be observed.
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTRY_VERIFY(list->property("atYEnd").toBool());
    QVERIFY(!list->property("atYBeginning").toBool());

    QSignalSpy resets(drafts, &QAbstractItemModel::modelReset);
    search(QStringLiteral("p"));
    QTRY_COMPARE(listed().size(), 40);
    QCOMPARE(listed().first(), QStringLiteral("N101.md"));
    QTRY_VERIFY(list->property("atYBeginning").toBool());
    search(QString());
    QTRY_COMPARE(listed().size(), 80);
    // Neither narrowing to 40 rows nor widening back to 80 reset the model.
    QCOMPARE(resets.count(), 0);

    servedDrafts() = threeDrafts();
    QVERIFY(QMetaObject::invokeMethod(drafts, "refresh"));
    QTRY_COMPARE(listed().size(), 3);
}

void TestDraftsSearch::offlineSearchesTitlesAndTags()
{
    // Destroying the fake makes the client lose its connection. The note is then set at once, and
    // "kitchen" matches B only through its tag.
    m_server.reset();
    QTRY_VERIFY(!m_state->connected());
    search(QStringLiteral("kitchen"));
    QCOMPARE(note(), QStringLiteral("Offline: matching titles and tags only"));
    QTRY_COMPARE(listed(), QStringList{QStringLiteral("B.md")});
    saveScreenshots(m_window, QStringLiteral("companion-drafts-offline-search"), {QSize(1280, 800), QSize(390, 844)});
    search(QString());
}

QTEST_MAIN(TestDraftsSearch)
#include "test_drafts_search.moc"
