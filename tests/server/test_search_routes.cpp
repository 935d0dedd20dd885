// GET /api/search over real HTTP: ranking, phrases, prefixes, diacritics, non-Latin text, the
// parameters, and hostile query text that must never reach the query engine as syntax.
#include "server/search_index.h"
#include "support/test_server.h"
#include "test_file_helpers.h"

#include <QUrlQuery>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

// One server serves every slot: initTestCase starts it and seeds the library once, cleanupTestCase
// drops it, and no slot writes files, so each check reads the same fixed set of drafts, packages,
// the clarification list, transcripts, segment sidecars and a summary.
class TestSearchRoutes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_server.reset(); }
    void findsWhatTheLibraryHolds_data();
    void findsWhatTheLibraryHolds();
    void titleHitRanksAboveBodyHit();
    void snippetMarksTheMatchedWords();
    void transcriptHitsCarryTheirMomentAndDraft();
    void transcriptHitIsAtItsSegment_data();
    void transcriptHitIsAtItsSegment();
    void kindLimitAndOffset();
    void badParametersAreRefused_data();
    void badParametersAreRefused();
    void hostileTextNeverFails_data();
    void hostileTextNeverFails();
    void emptyAndOneLetterQueriesFindNothing_data();
    void emptyAndOneLetterQueriesFindNothing();
    void needsTheServerToken();

private:
    // The query text goes through QUrlQuery, but extra is appended as written, so rows such as
    // "kind=" or "limit=2.5" reach the server byte for byte and the test can check how malformed
    // parameters are refused.
    HttpReply search(const QString &text, const QString &extra = {});
    QStringList filenames(const Json &reply) const;
    QString drafts(const QString &name) const { return m_server->server().draftsDir() + QLatin1Char('/') + name; }
    QString media(const QString &path) const { return m_server->server().mediaDir() + QLatin1Char('/') + path; }
    std::unique_ptr<TestServer> m_server;
};

HttpReply TestSearchRoutes::search(const QString &text, const QString &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), text);
    // FullyEncoded percent-encodes quotes, stars, NUL, controls, lone surrogates and non-Latin
    // text, so hostile queries arrive as the q value rather than breaking the request target.
    QByteArray target = "/api/search?" + query.toString(QUrl::FullyEncoded).toUtf8();
    if (!extra.isEmpty())
        target += '&' + extra.toUtf8();
    return m_server->client().get(target, {{"Authorization", m_server->bearer()}});
}

QStringList TestSearchRoutes::filenames(const Json &reply) const
{
    QStringList names;
    // A hit whose filename is not a string (null for a transcript with no draft) is recorded as
    // "-", which is how the data rows expect such a hit.
    for (const Json &hit : reply["results"])
        names.append(hit["filename"].is_string() ? qstr(hit["filename"].get<std::string>()) : QStringLiteral("-"));
    return names;
}

void TestSearchRoutes::initTestCase()
{
    // The files are written after the server has started, so they reach the index the same way
    // later changes would, not through a startup scan.
    m_server = std::make_unique<TestServer>();
    writeBytes(drafts(QStringLiteral("SOLAR_KETTLE.md")),
               "# Solar kettle\n**Status:** Draft\n\n## The Pitch\nA kettle that boils water with the sun on a balcony.\n");
    writeBytes(drafts(QStringLiteral("GARDEN_NOTES.md")),
               "# Garden notes\n\n## The Pitch\nBuy seeds; the old solar lamp needs a battery. Boils down to patience.\n");
    writeBytes(drafts(QStringLiteral("CAFE_MENU.md")),
               "# Café menu\n\n## The Pitch\nA crème brûlée stand beside the café.\n");
    // Cyrillic and Japanese drafts check that words outside Latin script are split, matched and
    // prefix-matched.
    writeBytes(drafts(QStringLiteral("RUSSIAN.md")), "# Идея\n\nПривет мир, большая идея о чайнике.\n");
    writeBytes(drafts(QStringLiteral("JAPANESE.md")), "# 日本\n\nお茶 を 飲む 東京 タワー\n");
    // A title word against a body that repeats it: the title must still win.
    writeBytes(drafts(QStringLiteral("LANTERN.md")),
               "# Lantern\n\n" + QByteArray("A long pitch about light, wicks, oil and glass on the porch. ").repeated(8) + "\n");
    // Three body hits in a short draft against the single title word of LANTERN.md's long draft;
    // titleHitRanksAboveBodyHit expects LANTERN.md first.
    writeBytes(drafts(QStringLiteral("PORCH_LIGHT.md")), "# Porch light\n\nlantern lantern lantern\n");
    writeBytes(drafts(QStringLiteral("OPERATORS.md")), "# Operators\n\nNEAR AND OR NOT title: (x) ^ + are words here.\n");
    writeBytes(m_server->server().packagesDir() + QStringLiteral("/WIND_MILL.md"),
               "# Wind mill\n\nA package about a windmill that grinds flour.\n");
    // The clarification list is found under the file name NEEDCLARIFICATION.md, as the
    // "clarification list" row expects.
    writeBytes(m_server->server().needClarificationFile(), "# Need clarification\n\n- [ ] what about the turbine blades\n");
    // The audio file gives the transcript hit a media_path; GONE_IDEA has neither audio nor a
    // draft, so its hit has a null filename and a null media_path.
    writeBytes(media(QStringLiteral("SOLAR_KETTLE/audio/clip.mp3")), "not really audio");
    writeBytes(media(QStringLiteral("SOLAR_KETTLE/transcripts/clip.txt")),
               "hello there. and then the kettle whistles loudly.");
    // The second segment starts at 73.4 and holds "kettle whistles", so a transcript hit for those
    // words reports 73.4 and only that segment's text as its snippet.
    writeBytes(media(QStringLiteral("SOLAR_KETTLE/transcripts/clip.segments.json")),
               R"([{"start":0,"end":3.5,"text":"hello there."},{"start":73.4,"end":76,"text":"and then the kettle whistles loudly."}])");
    writeBytes(media(QStringLiteral("GONE_IDEA/transcripts/memo.txt")), "an orphan memo about zeppelins");
    // A summary in SOLAR_KETTLE's media folder is reported under SOLAR_KETTLE.md, as the "summary"
    // row expects.
    writeBytes(media(QStringLiteral("SOLAR_KETTLE/summaries/clip_summary.txt")), "Key point: whistling kettles annoy neighbours.");
    // A talk of several segments, one of them longer than a snippet.
    writeBytes(media(QStringLiteral("WORKSHOP/audio/talk.mp3")), "not really audio");
    writeBytes(media(QStringLiteral("WORKSHOP/transcripts/talk.txt")), "the talk as one text");
    // The second segment's text is padded with spaces that the expected snippet lacks, and the
    // fourth is too long for a snippet, so hits in it are cut with an ellipsis.
    writeBytes(media(QStringLiteral("WORKSHOP/transcripts/talk.segments.json")),
               R"([{"start":0,"end":5,"text":"welcome to the workshop"},)"
               R"({"start":5.5,"end":12,"text":"  first we talk about gears and pulleys  "},)"
               R"({"start":12.25,"end":20,"text":"then pulleys again, with ropes"},)"
               R"({"start":20,"end":31,"text":"one two three four five six seven eight nine ten eleven twelve thirteen )"
               R"(fourteen fifteen sixteen seventeen eighteen nineteen twenty lighthouse twentytwo twentythree )"
               R"(twentyfour twentyfive twentysix twentyseven twentyeight twentynine thirty"},)"
               R"({"start":31,"end":40,"text":"gears, ropes and pulleys together"}])");
    SearchIndex *index = m_server->server().searchIndex();
    QVERIFY(index);
    // Queries before the index is ready and idle could miss files written just above, so every
    // slot depends on this wait.
    QTRY_VERIFY_WITH_TIMEOUT(index->isReady() && index->isIdle(), 10000);
}

void TestSearchRoutes::findsWhatTheLibraryHolds_data()
{
    QTest::addColumn<QString>("query");
    // Duplicates count: "kettle" is one draft hit and one transcript hit, both under
    // SOLAR_KETTLE.md.
    QTest::addColumn<QStringList>("expected"); // file names, in any order

    QTest::newRow("word") << "kettle" << QStringList{"SOLAR_KETTLE.md", "SOLAR_KETTLE.md"}; // draft, transcript
    // Matching ignores case and needs every word; the draft lacks "whistles", so only the
    // transcript hit remains.
    QTest::newRow("case") << "KETTLE whistles" << QStringList{"SOLAR_KETTLE.md"};
    // SOLAR_KETTLE.md has "solar" but not "battery"; only GARDEN_NOTES.md has both.
    QTest::newRow("all words must match") << "solar battery" << QStringList{"GARDEN_NOTES.md"};
    QTest::newRow("phrase") << "\"boils water\"" << QStringList{"SOLAR_KETTLE.md"};
    QTest::newRow("phrase in wrong order") << "\"water boils\"" << QStringList{};
    // A quote left open still reads as the phrase "boils water".
    QTest::newRow("open phrase is closed at the end") << "\"boils water" << QStringList{"SOLAR_KETTLE.md"};
    QTest::newRow("prefix") << "balc*" << QStringList{"SOLAR_KETTLE.md"};
    // The star after a closing quote makes the phrase's last word a prefix, so "sol" takes "solar"
    // in "the old solar lamp".
    QTest::newRow("prefix phrase") << "\"the old sol\"*" << QStringList{"GARDEN_NOTES.md"};
    QTest::newRow("no prefix without star") << "balc" << QStringList{};
    // "a*" as a prefix would also take the transcript's "and".
    QTest::newRow("one-letter prefix is a word") << "a* kettle" << QStringList{"SOLAR_KETTLE.md"};
    // Accents are folded both ways: plain letters find "crème brûlée" and "Café" finds "Café".
    QTest::newRow("diacritics dropped from the query") << "cafe creme brulee" << QStringList{"CAFE_MENU.md"};
    QTest::newRow("diacritics in the query") << "Café" << QStringList{"CAFE_MENU.md"};
    QTest::newRow("cyrillic") << "привет" << QStringList{"RUSSIAN.md"};
    QTest::newRow("cyrillic prefix") << "чайн*" << QStringList{"RUSSIAN.md"};
    QTest::newRow("japanese words") << "東京 タワー" << QStringList{"JAPANESE.md"};
    // NEAR, OR and NOT are matched as plain words, which only OPERATORS.md contains.
    QTest::newRow("operators are words") << "NEAR OR NOT" << QStringList{"OPERATORS.md"};
    // The colon does not select a column; the text is matched as words, found only in
    // OPERATORS.md.
    QTest::newRow("column filter is words") << "title:x" << QStringList{"OPERATORS.md"};
    QTest::newRow("package") << "windmill" << QStringList{"WIND_MILL.md"};
    QTest::newRow("clarification list") << "turbine" << QStringList{"NEEDCLARIFICATION.md"};
    QTest::newRow("transcript of a gone draft") << "zeppelins" << QStringList{"-"};
    QTest::newRow("summary") << "neighbours" << QStringList{"SOLAR_KETTLE.md"};
    QTest::newRow("nothing") << "submarine" << QStringList{};
}

void TestSearchRoutes::findsWhatTheLibraryHolds()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const HttpReply reply = search(query);
    QCOMPARE(reply.status, 200);
    const Json body = reply.json();
    // The query is echoed exactly as sent, quotes and stars included.
    QCOMPARE(qstr(body["query"].get<std::string>()), query);
    QStringList found = filenames(body);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    // total equals the number of results because every expected list fits within the default limit
    // of 20.
    QCOMPARE(body["total"].get<qint64>(), qint64(expected.size()));
}

void TestSearchRoutes::titleHitRanksAboveBodyHit()
{
    // "solar" is the title of one draft and a body word of another (which also says it once).
    const Json body = search(QStringLiteral("solar")).json();
    const QStringList found = filenames(body);
    QVERIFY2(found.size() >= 2, qPrintable(found.join(',')));
    // SOLAR_KETTLE.md has "solar" in its title and ranks first; GARDEN_NOTES.md has it once in the
    // body.
    QCOMPARE(found.first(), QStringLiteral("SOLAR_KETTLE.md"));
    QCOMPARE(qstr(body["results"][0]["kind"].get<std::string>()), QStringLiteral("draft"));
    QCOMPARE(qstr(body["results"][0]["title"].get<std::string>()), QStringLiteral("Solar kettle"));
    QVERIFY(found.contains(QStringLiteral("GARDEN_NOTES.md")));

    // Three body hits in a short draft do not outrank one title hit in a long one.
    QCOMPARE(filenames(search(QStringLiteral("lantern")).json()), (QStringList{"LANTERN.md", "PORCH_LIGHT.md"}));
}

void TestSearchRoutes::snippetMarksTheMatchedWords()
{
    const Json body = search(QStringLiteral("cafe"), QStringLiteral("kind=draft")).json();
    QCOMPARE(body["results"].size(), std::size_t(1));
    const Json hit = body["results"][0];
    const QString snippet = qstr(hit["snippet"].get<std::string>());
    // The snippet must carry no U+0002 or U+0003 characters; matches are reported only through the
    // highlights.
    QVERIFY(!snippet.contains(QChar(2)) && !snippet.contains(QChar(3)));
    QVERIFY(!hit["highlights"].empty());
    for (const Json &range : hit["highlights"]) {
        // UTF-16 offsets: the marked text is the word as written, accents and all.
        const QString word = snippet.mid(range[0].get<qsizetype>(), range[1].get<qsizetype>());
        // The query "cafe" marks the accented "Café" as written, compared case-folded.
        QCOMPARE(word.toLower(), QStringLiteral("café"));
    }
}

void TestSearchRoutes::transcriptHitsCarryTheirMomentAndDraft()
{
    const Json body = search(QStringLiteral("whistles"), QStringLiteral("kind=transcript")).json();
    QCOMPARE(body["results"].size(), std::size_t(1));
    const Json hit = body["results"][0];
    QCOMPARE(qstr(hit["kind"].get<std::string>()), QStringLiteral("transcript"));
    QCOMPARE(hit["start"].get<double>(), 73.4);
    QCOMPARE(qstr(hit["media_path"].get<std::string>()), QStringLiteral("SOLAR_KETTLE/audio/clip.mp3"));
    QCOMPARE(qstr(hit["idea"].get<std::string>()), QStringLiteral("SOLAR_KETTLE"));
    QCOMPARE(qstr(hit["title"].get<std::string>()), QStringLiteral("Solar kettle"));
    // The snippet is the matched segment's text only, not "hello there." from the earlier segment.
    QCOMPARE(qstr(hit["snippet"].get<std::string>()), QStringLiteral("and then the kettle whistles loudly."));

    // The served path is the one the media route plays.
    const HttpReply played = m_server->client().get("/media/" + QByteArray::fromStdString(hit["media_path"].get<std::string>()), {{"Authorization", m_server->bearer()}});
    QCOMPARE(played.status, 200);

    // Without a draft, a media hit belongs to no file; without a media file, it plays nothing.
    const Json orphan = search(QStringLiteral("zeppelins")).json()["results"][0];
    QVERIFY(orphan["filename"].is_null());
    QVERIFY(orphan["media_path"].is_null());
    QCOMPARE(orphan["start"].get<double>(), 0.0);
    QCOMPARE(qstr(orphan["idea"].get<std::string>()), QStringLiteral("GONE_IDEA"));

    // A draft hit has a null start, not 0, so clients can tell it from a transcript at its
    // beginning.
    const Json draftHit = search(QStringLiteral("balcony")).json()["results"][0];
    QVERIFY(draftHit["media_path"].is_null());
    QVERIFY(draftHit["start"].is_null());
}

void TestSearchRoutes::transcriptHitIsAtItsSegment_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QStringList>("marked");

    QTest::newRow("first segment") << "workshop" << 0.0 << "welcome to the workshop" << QStringList{"workshop"};
    // "gears" is in the segments at 5.5 and 31; the earlier wins, and the snippet loses the
    // segment's outer spaces.
    QTest::newRow("the earliest of two segments") << "gears" << 5.5 << "first we talk about gears and pulleys"
                                                  << QStringList{"gears"};
    // The segment at 31 holds both words while 5.5 and 12.25 hold one each, so more matched words
    // outrank an earlier start.
    QTest::newRow("the segment holding most words") << "gears ropes" << 31.0 << "gears, ropes and pulleys together"
                                                    << QStringList{"gears", "ropes"};
    // Both 12.25 and 31 hold "ropes" and "pulleys"; among equals the earlier start, 12.25, wins.
    QTest::newRow("the earliest holding all words") << "ropes pulleys" << 12.25 << "then pulleys again, with ropes"
                                                    << QStringList{"pulleys", "ropes"};
    // A phrase is marked as one range covering both words.
    QTest::newRow("phrase") << "\"pulleys together\"" << 31.0 << "gears, ropes and pulleys together"
                            << QStringList{"pulleys together"};
    // The word lies near the long segment's end, so the snippet is cut only at the front and ends
    // at "thirty" without an ellipsis.
    QTest::newRow("prefix") << "lightho*" << 20.0
                            << "…fifteen sixteen seventeen eighteen nineteen twenty lighthouse twentytwo twentythree twentyfour twentyfive twentysix "
                               "twentyseven twentyeight twentynine thirty"
                            << QStringList{"lighthouse"};
    // Without a star "eight" matches only that word: "eighteen" and "twentyeight" stay unmarked,
    // and the snippet is cut at both ends.
    QTest::newRow("cut at both ends") << "eight" << 20.0
                                      << "…five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
                                         "seventeen eighteen nineteen twenty…"
                                      << QStringList{"eight"};
}

void TestSearchRoutes::transcriptHitIsAtItsSegment()
{
    QFETCH(QString, query);
    QFETCH(double, start);
    QFETCH(QString, snippet);
    QFETCH(QStringList, marked);
    const Json body = search(query, QStringLiteral("kind=transcript")).json();
    // With kind=transcript only the WORKSHOP talk matches each row, so the single hit is the one
    // checked.
    QCOMPARE(body["total"].get<int>(), 1);
    const Json hit = body["results"][0];
    QCOMPARE(qstr(hit["media_path"].get<std::string>()), QStringLiteral("WORKSHOP/audio/talk.mp3"));
    QCOMPARE(hit["start"].get<double>(), start);
    const QString text = qstr(hit["snippet"].get<std::string>());
    QCOMPARE(text, snippet);
    QStringList words;
    for (const Json &range : hit["highlights"])
        words.append(text.mid(range[0].get<qsizetype>(), range[1].get<qsizetype>()));
    // Marked words are compared in snippet order.
    QCOMPARE(words, marked);
}

void TestSearchRoutes::kindLimitAndOffset()
{
    const Json all = search(QStringLiteral("kettle")).json();
    QCOMPARE(all["total"].get<int>(), 2);
    // The defaults are a limit of 20 and an offset of 0.
    QCOMPARE(all["limit"].get<int>(), 20);
    QCOMPARE(all["offset"].get<int>(), 0);

    const Json drafts = search(QStringLiteral("kettle"), QStringLiteral("kind=draft")).json();
    QCOMPARE(drafts["total"].get<int>(), 1);
    QCOMPARE(qstr(drafts["results"][0]["kind"].get<std::string>()), QStringLiteral("draft"));

    QStringList paged;
    // Paging one hit at a time must reproduce the order of the full list, so ranking is stable
    // between requests while total stays 2.
    for (int offset = 0; offset < 2; ++offset) {
        const Json page = search(QStringLiteral("kettle"), QStringLiteral("limit=1&offset=%1").arg(offset)).json();
        QCOMPARE(page["results"].size(), std::size_t(1));
        QCOMPARE(page["total"].get<int>(), 2);
        paged.append(qstr(page["results"][0]["kind"].get<std::string>()));
    }
    QStringList kinds;
    for (const Json &hit : all["results"])
        kinds.append(qstr(hit["kind"].get<std::string>()));
    QCOMPARE(paged, kinds);

    // Out-of-range values are clamped, not refused: limit 100000 becomes 100, offset -4 becomes 0,
    // limit 0 becomes 1, and an offset past the end gives an empty page.
    const Json clamped = search(QStringLiteral("kettle"), QStringLiteral("limit=100000&offset=-4")).json();
    QCOMPARE(clamped["limit"].get<int>(), 100);
    QCOMPARE(clamped["offset"].get<int>(), 0);
    QCOMPARE(search(QStringLiteral("kettle"), QStringLiteral("limit=0")).json()["limit"].get<int>(), 1);
    QCOMPARE(search(QStringLiteral("kettle"), QStringLiteral("offset=99")).json()["results"].size(), std::size_t(0));
}

void TestSearchRoutes::badParametersAreRefused_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("error");
    QTest::newRow("kind") << "kind=video"
                          << "Unknown kind \"video\". Use draft, package, clarification, transcript or summary";
    QTest::newRow("empty kind") << "kind="
                                << "Unknown kind \"\". Use draft, package, clarification, transcript or summary";
    QTest::newRow("limit") << "limit=ten" << "Parameter \"limit\" must be a whole number";
    QTest::newRow("fraction") << "limit=2.5" << "Parameter \"limit\" must be a whole number";
    QTest::newRow("offset") << "offset=" << "Parameter \"offset\" must be a whole number";
}

void TestSearchRoutes::badParametersAreRefused()
{
    QFETCH(QString, extra);
    QFETCH(QString, error);
    // The same refusal comes with an empty query, which otherwise answers 200 with nothing, so
    // parameters are checked whatever the text.
    for (const QString &text : {QStringLiteral("kettle"), QString()}) {
        const HttpReply reply = search(text, extra);
        QCOMPARE(reply.status, 400);
        QCOMPARE(qstr(reply.json()["error"].get<std::string>()), error);
    }
}

void TestSearchRoutes::hostileTextNeverFails_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    // A bare star is refused even beside a real word, while stray quotes are answered; rows
    // expecting 400 leave no valid query, and the 1500-word row is refused while a longer quoted
    // phrase is answered.
    QTest::newRow("lone star") << "*" << 400;
    QTest::newRow("star word") << "kettle *" << 400;
    QTest::newRow("stars") << "***" << 400;
    QTest::newRow("lone quote") << "\"" << 200;
    QTest::newRow("quotes") << "\"\"\"\"" << 200;
    QTest::newRow("odd quotes") << "kettle \"boils \"water" << 200;
    QTest::newRow("quote inside word") << "ket\"tle" << 200;
    QTest::newRow("NEAR") << "NEAR(kettle sun, 3)" << 200;
    QTest::newRow("NEAR group") << "kettle NEAR/2 sun" << 200;
    QTest::newRow("boolean") << "kettle OR NOT sun AND" << 200;
    QTest::newRow("column filter") << "title:kettle" << 200;
    QTest::newRow("column set") << "{title body}: kettle" << 200;
    QTest::newRow("caret and plus") << "^kettle + sun" << 200;
    QTest::newRow("parentheses") << "((kettle)" << 200;
    QTest::newRow("only punctuation") << "()^+-:" << 400;
    // Quotes, semicolons and dashes are searched as text; the reply must stay a normal result
    // list.
    QTest::newRow("sql") << "'; DROP TABLE entries; --" << 200;
    QTest::newRow("nul") << QStringLiteral("ket") + QChar(0) + QStringLiteral("tle") << 200;
    QTest::newRow("controls") << QStringLiteral("\x01\x02kettle\x03\x1b[0m") << 200;
    QTest::newRow("long text") << QString(10000, QLatin1Char('k')) << 200;
    QTest::newRow("many words") << QStringLiteral("kettle ").repeated(1500) << 400;
    QTest::newRow("long phrase") << QLatin1Char('"') + QStringLiteral("sun ").repeated(2500) + QLatin1Char('"') << 200;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("kettle") << 200;
}

void TestSearchRoutes::hostileTextNeverFails()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    const HttpReply reply = search(query);
    QCOMPARE(reply.status, status);
    const Json body = reply.json();
    QVERIFY(body.is_object());
    // Every reply is a JSON object: a refusal names its error and an answer has a results array,
    // so no text produces a server failure or a body without JSON.
    if (status == 400)
        QVERIFY(!body["error"].get<std::string>().empty());
    else
        QVERIFY(body["results"].is_array());
}

void TestSearchRoutes::emptyAndOneLetterQueriesFindNothing_data()
{
    QTest::addColumn<QString>("query");
    // Unlike a lone star, which is refused, empty, blank and one-character queries are answered
    // 200 with no results.
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " \t ";
    QTest::newRow("one letter") << "a";
    QTest::newRow("one letter quoted") << "\"k\"";
    // The star does not rescue a one-letter prefix; it still finds nothing.
    QTest::newRow("one letter prefix") << " k* ";
    QTest::newRow("one CJK char") << "東";
}

void TestSearchRoutes::emptyAndOneLetterQueriesFindNothing()
{
    QFETCH(QString, query);
    const HttpReply reply = search(query);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json()["total"].get<int>(), 0);
    QCOMPARE(reply.json()["results"].size(), std::size_t(0));
}

void TestSearchRoutes::needsTheServerToken()
{
    // Both a missing and a wrong bearer token get 401 before any search is run.
    QCOMPARE(m_server->client().get("/api/search?q=kettle").status, 401);
    QCOMPARE(m_server->client().get("/api/search?q=kettle", {{"Authorization", "Bearer wrong"}}).status, 401);
}

QTEST_GUILESS_MAIN(TestSearchRoutes)
#include "test_search_routes.moc"
