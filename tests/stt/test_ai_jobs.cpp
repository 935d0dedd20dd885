// Auto-tagging rules as tables, the provider requests against a loopback fake provider, and the
// summarize and auto_tag jobs with their files and draft sections.
#include "stt_job_support.h"
#include "stt_test_support.h"

#include "fake_ai_server.h"
#include "jobs/ai_client.h"
#include "jobs/auto_tagger.h"
#include "tools/run_task.h"

using namespace murvel;
using namespace murvel::test;

namespace {

// The answer in a type of its own: runTask reports failures as QString.
struct Answer
{
    QString text;
};

// The prompt "P" is what the expected request bodies in providerRequests carry as the user
// content.
QCoro::Task<Answer> ask(QString provider, Json ai, AiHosts hosts)
{
    const QString prompt = QStringLiteral("P");
    const QString text = co_await callAiProvider(provider, ai, prompt, hosts);
    co_return Answer{text};
}

} // namespace

class TestAiJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ToolResolver> m_resolver;
    // Raw pointer into the config that makeQueue hands to the queue; it is valid only while that
    // queue lives. Tests change it after makeQueue but before startWorker.
    SttJobConfig *m_config = nullptr;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString draft(const QString &name) const { return path(QStringLiteral("data/DRAFTS/") + name); }
    QString ideaDir() const { return path(QStringLiteral("data/MEDIA/IDEA")); }

    std::unique_ptr<JobQueue> makeQueue()
    {
        auto config = std::make_unique<SttJobConfig>();
        m_config = config.get();
        JobQueueOptions options;
        // A short tick lets jobs finish quickly within runJob's wait.
        options.tickIntervalMs = 5;
        return std::make_unique<JobQueue>(std::move(config), path(QStringLiteral("data")), path(QStringLiteral("jobs.db")),
                                          *m_resolver, options);
    }

    // Runs one job to its end.
    qint64 runJob(JobQueue &queue, const char *type, const Json &params)
    {
        const qint64 id = queue.enqueue(QLatin1String(type), QStringLiteral("IDEA"), params);
        // On timeout this only warns and still returns the id, so the assertions that follow
        // report the unfinished job.
        if (!QTest::qWaitFor([&] { return isFinished(queue, id); }, 60000))
            qWarning("job did not finish");
        return id;
    }

    QString transcriptFile(const QByteArray &text)
    {
        // Every transcript sits under the IDEA media folder as talk.txt; summarizeJob relies on
        // that stem for its talk_summary.txt name.
        const QString file = ideaDir() + QStringLiteral("/transcripts/talk.txt");
        writeFile(file, text);
        return file;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_resolver = std::make_unique<ToolResolver>(path(QStringLiteral("app")), path(QStringLiteral("program")));
    }

    void keywords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keywords");
        // A word needs at least two occurrences, so player, said once, is not a keyword.
        QTest::newRow("count of two, player once") << "game game player" << QStringList{"game"};
        QTest::newRow("said once: never") << "garden tomato basil" << QStringList{};
        QTest::newRow("six repeated words: first five by count")
            << "alpha alpha alpha bravo bravo charlie charlie delta delta echo echo foxtrot foxtrot"
            << QStringList{"alpha", "bravo", "charlie", "delta", "echo"};
        // Stop words such as "really" and "the" go, and so does the three-letter "cat"; "dogs",
        // repeated, remains.
        QTest::newRow("stop words and short words dropped") << "really really the the cat cat dogs dogs"
                                                           << QStringList{"dogs"};
        // The digit splits "rocket2rocket" into two words, which with the two folded forms gives
        // rocket a count of four.
        QTest::newRow("case folded, digits split words") << "Rocket ROCKET rocket2rocket" << QStringList{"rocket"};
    }
    void keywords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keywords);
        QCOMPARE(transcriptKeywords(text.toLower()), keywords);
    }

    void categories_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("categories");
        // Three matching words make gaming; a lone match, as in "cloud only", yields no category.
        QTest::newRow("gaming from game, player, play") << "game game player" << QStringList{"gaming"};
        QTest::newRow("video counts for creative and media") << "video design podcast" << QStringList{"creative", "media"};
        QTest::newRow("gamer contains game") << "the gamer and the console" << QStringList{"gaming"};
        QTest::newRow("one keyword is not enough") << "cloud only" << QStringList{};
    }
    void categories()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, categories);
        QCOMPARE(transcriptCategories(text.toLower()), categories);
    }

    void backlinks_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("linked");
        // A longer title needs at least two of its words in the text; a one-word title needs three
        // occurrences of itself, and titles without a word of four or more letters never link.
        QTest::newRow("2 of 3 title words") << "Solar Panel Tracker" << "the solar thing on the panel" << true;
        QTest::newRow("1 of 3 title words") << "Solar Panel Tracker" << "solar solar solar" << false;
        QTest::newRow("1 of 2 words is half, but fewer than 2") << "Solar Panel" << "solar only" << false;
        QTest::newRow("single word three times") << "Garden" << "garden, gardens, garden" << true;
        QTest::newRow("single word twice") << "Garden" << "garden garden" << false;
        QTest::newRow("no four-letter word") << "To Do" << "to do to do to do" << false;
        // Counting without overlap, "nananana" holds "nana" only twice, too few for a one-word
        // title.
        QTest::newRow("overlapping occurrences count once") << "Nana" << "nananana" << false;
    }
    void backlinks()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, linked);
        QCOMPARE(titleIsMentioned(title, text.toLower()), linked);
    }

    void tagsOrderAndSection()
    {
        DraftTitles titles;
        // Twelve ideas titled Rocket, plus the current idea under two spellings; fourteen entries
        // yield twelve links.
        for (int i = 0; i < 12; ++i)
            titles.emplace_back(QStringLiteral("ROCKET_%1").arg(i), QStringLiteral("Rocket"));
        titles.emplace_back(QStringLiteral("MY_IDEA"), QStringLiteral("Rocket"));
        titles.emplace_back(QStringLiteral("My Idea"), QStringLiteral("Rocket"));
        const AutoTags tags = analyseTranscript(QStringLiteral("Game game player rocket rocket rocket"), titles,
                                                QStringLiteral("My Idea"));
        // Categories come before keywords, and keywords are ordered by count: rocket, said three
        // times, before game, said twice.
        QCOMPARE(tags.tags, (QStringList{"#gaming", "#rocket", "#game"}));
        QCOMPARE(tags.links.size(), 12);
        const QString body = tagsSectionBody(tags);
        QVERIFY(body.startsWith(QStringLiteral("#gaming #rocket #game\n\n### Related Ideas\n- [[ROCKET_0]]\n")));
        // The section lists only the first ten links, in insertion order, so ROCKET_10 and
        // ROCKET_11 are left out even though tags.links holds twelve.
        QCOMPARE(int(body.count(QStringLiteral("- [["))), 10);
        QVERIFY(body.endsWith(QStringLiteral("- [[ROCKET_9]]")));
        QCOMPARE(tagsSectionBody(AutoTags{}),
                 QStringLiteral("*No tags detected*\n\n### Related Ideas\n*No related ideas detected*"));
    }

    void autoTagJob()
    {
        writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n");
        for (int i = 0; i < 12; ++i)
            writeFile(draft(QStringLiteral("ROCKET_%1.md").arg(i)), "intro\n# Rocket\n");
        // Without a heading, the draft's title comes from its file stem; "garden plans" in the
        // transcript mentions both of its words.
        writeFile(draft(QStringLiteral("GARDEN_PLANS.md")), "no heading here");
        const QString transcript = transcriptFile("game game player rocket rocket rocket garden plans");
        auto queue = makeQueue();
        queue->startWorker();
        const qint64 id = runJob(*queue, "auto_tag", Json{{"transcript_path", sstr(transcript)}});
        const Json result = jobResult(*queue, id);
        const QString jsonPath = ideaDir() + QStringLiteral("/tags/auto_tags.json");
        QCOMPARE(qstr(result["file"].get<std::string>()), jsonPath);
        // Twelve Rocket drafts plus GARDEN_PLANS match, but only ten backlinks are kept.
        QCOMPARE(int(result["backlinks"].size()), 10);
        const Json file = Json::parse(readFile(jsonPath).toStdString());
        QCOMPARE_JSON(file["tags"], (Json{"#gaming", "#rocket", "#game"}));
        QCOMPARE_JSON(file["keywords"], (Json{"rocket", "game"}));
        QCOMPARE_JSON(file["categories"], (Json{"gaming"}));
        QCOMPARE(int(file["backlinks"].size()), 10);
        // The JSON object keeps its insertion order, with tags first.
        QCOMPARE(file.begin().key(), std::string("tags"));
        const QByteArray text = readFile(draft(QStringLiteral("IDEA.md")));
        // The tags section is appended after the draft's existing text, leaving two blank lines
        // before its heading.
        QVERIFY2(text.startsWith("# Idea\n\n\n## Tags\n\n#gaming #rocket #game\n\n### Related Ideas\n- [["), text.constData());
        QVERIFY(text.contains("[[GARDEN_PLANS]]")); // the stem-based title "GARDEN PLANS"
    }

    void autoTagOfBlankTranscriptWritesNothing()
    {
        // Whitespace alone counts as blank: the job returns empty lists and creates no tags
        // folder.
        const QString transcript = transcriptFile("   \n ");
        auto queue = makeQueue();
        queue->startWorker();
        const qint64 id = runJob(*queue, "auto_tag", Json{{"transcript_path", sstr(transcript)}});
        QCOMPARE_JSON(jobResult(*queue, id), (Json{{"tags", Json::array()}, {"backlinks", Json::array()}}));
        QVERIFY(!QFileInfo::exists(ideaDir() + QStringLiteral("/tags")));
    }

    void providerRequests_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("headers"); // "name: value"
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("answer");

        // Each row gives the reply the fake server sends, the path and headers the client must
        // send, the exact body when it is not empty, and the answer or error text expected from
        // runTask.
        QTest::newRow("anthropic") << "anthropic" << "" << QByteArray(R"({"content":[{"type":"text","text":"A"}]})")
                                   << QByteArray("/v1/messages")
                                   << QStringList{"content-type: application/json", "x-api-key: secret-key", "anthropic-version: 2023-06-01"}
                                   << QByteArray(R"({"model":"claude-sonnet-4-20250514","max_tokens":1024,"messages":[{"role":"user","content":"P"}]})")
                                   << "A";
        QTest::newRow("openai with a model") << "openai" << "gpt-x" << QByteArray(R"({"choices":[{"message":{"content":"B"}}]})")
                                             << QByteArray("/v1/chat/completions")
                                             << QStringList{"content-type: application/json", "authorization: Bearer secret-key"}
                                             << QByteArray(R"({"model":"gpt-x","messages":[{"role":"user","content":"P"}]})") << "B";
        QTest::newRow("ollama") << "ollama" << "" << QByteArray(R"({"response":"C"})") << QByteArray("/api/generate")
                                << QStringList{"content-type: application/json"}
                                << QByteArray(R"({"model":"llama3","prompt":"P","stream":false})") << "C";
        // A null response field gives an empty answer rather than an error.
        QTest::newRow("ollama null answer") << "ollama" << "" << QByteArray(R"({"response":null})") << QByteArray("/api/generate")
                                            << QStringList{} << QByteArray() << "";
        QTest::newRow("error reply") << "anthropic" << "" << QByteArray(R"({"error":{"message":"bad key"}})")
                                     << QByteArray("/v1/messages") << QStringList{} << QByteArray()
                                     << "Exception: The anthropic reply has no content[0].text";
        QTest::newRow("answer of another type") << "openai" << "" << QByteArray(R"({"choices":[{"message":{"content":5}}]})")
                                                << QByteArray("/v1/chat/completions") << QStringList{} << QByteArray()
                                                << "Exception: The openai reply has no choices[0].message.content";
        QTest::newRow("not JSON") << "ollama" << "" << QByteArray("<html>") << QByteArray("/api/generate") << QStringList{}
                                  << QByteArray() << "Exception: The ollama reply (HTTP 200) is not a JSON object";
    }
    void providerRequests()
    {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, body);
        QFETCH(QString, answer);
        FakeAiServer server;
        // Only the anthropic error row gets a non-200 status; the other failure rows are judged on
        // a body with status 200.
        server.setReply(provider == QLatin1String("anthropic") && answer.startsWith(QLatin1String("Exception")) ? 401 : 200, reply);
        // The first two entries point the anthropic and openai hosts at the fake server; the
        // ollama host only matters when base_url is empty, and here every ollama row sets it to
        // the fake server.
        AiHosts hosts{server.base(), server.base(), QStringLiteral("http://127.0.0.1:9")};
        const Json ai{{"api_key", "secret-key"}, {"model", sstr(model)}, {"base_url", provider == QLatin1String("ollama") ? sstr(server.base()) : ""}};
        const auto outcome = runTask(ask(provider, ai, hosts));
        // Index 0 is the Answer on success; otherwise the expected text is compared with the error
        // string.
        QCOMPARE(outcome.index() == 0 ? std::get<0>(outcome).text : std::get<1>(outcome), answer);
        QCOMPARE(server.seen().size(), 1);
        const FakeAiServer::Seen &seen = server.seen().first();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, path);
        for (const QString &header : headers) {
            const qsizetype colon = header.indexOf(QLatin1Char(':'));
            // Each expected header is split at its colon, with the value starting two characters
            // later, after ": "; names are looked up in lower case, as the server stores them.
            QCOMPARE(seen.headers.value(header.left(colon).toUtf8()), header.mid(colon + 2).toUtf8());
        }
        if (!body.isEmpty())
            QCOMPARE(seen.body, body);
    }

    void ollamaWithoutBaseUsesTheLocalAddress()
    {
        FakeAiServer server;
        server.setReply(200, R"({"response":"local"})");
        // With base_url empty, the client falls back to the third host, the only one pointing at
        // the fake server here.
        AiHosts hosts{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9"), server.base()};
        const auto outcome = runTask(ask(QStringLiteral("ollama"), Json{{"base_url", ""}}, hosts));
        QCOMPARE(std::get<0>(outcome).text, QStringLiteral("local"));
        QCOMPARE(AiHosts{}.ollama, QStringLiteral("http://127.0.0.1:11434"));
        const auto unknown = runTask(ask(QStringLiteral("mystery"), Json::object(), hosts));
        QCOMPARE(std::get<1>(unknown), QStringLiteral("Invalid argument(s): Unknown AI provider: mystery"));
    }

    void summarizeJob()
    {
        FakeAiServer server;
        server.setReply(200, R"({"choices":[{"message":{"content":"  1. Do it\n"}}]})");
        writeFile(draft(QStringLiteral("IDEA.md")), "# Idea\n");
        // Ten thousand bytes, so the prompt takes the first 8000 (all 7990 a's and ten b's) and
        // then adds the truncation mark.
        const QByteArray text = QByteArray(7990, 'a') + QByteArray(2010, 'b');
        const QString transcript = transcriptFile(text);
        auto queue = makeQueue();
        m_config->ai = Json{{"provider", "openai"}, {"api_key", "sk-test"}};
        // aiBase is every provider's address in SttJobConfig, so this routes the openai request to
        // the fake server.
        m_config->aiBase = server.base();
        queue->startWorker();
        const qint64 id = runJob(*queue, "summarize", Json{{"transcript_path", sstr(transcript)}});
        QCOMPARE(jobError(*queue, id), QString());
        const QString summary = ideaDir() + QStringLiteral("/summaries/talk_summary.txt");
        QCOMPARE_JSON(jobResult(*queue, id), (Json{{"file", sstr(summary)}}));
        // The answer's leading spaces and trailing newline are written unchanged.
        QCOMPARE(readFile(summary), QByteArray("  1. Do it\n"));
        const Json sent = Json::parse(server.seen().first().body.toStdString());
        const QByteArray prompt = QByteArray::fromStdString(sent["messages"][0]["content"].get<std::string>());
        QCOMPARE(prompt, "Summarize this transcript into 3-5 key points. Note any actionable ideas:\n\n" + text.left(8000)
                             + "\n\n[...truncated...]");
        // The draft gains an AI Summary section after two blank lines, ending with one more
        // newline than the summary itself.
        QCOMPARE(readFile(draft(QStringLiteral("IDEA.md"))), QByteArray("# Idea\n\n\n## AI Summary\n\n  1. Do it\n\n"));
    }

    void summarizeFailures_data()
    {
        QTest::addColumn<Json>("ai");
        QTest::addColumn<bool>("withTranscript");
        QTest::addColumn<QString>("error");
        QTest::newRow("no provider") << Json{{"provider", "none"}} << true << "Bad state: No AI provider configured";
        QTest::newRow("provider absent") << Json::object() << true << "Bad state: No AI provider configured";
        QTest::newRow("unknown provider") << Json{{"provider", "x"}} << true << "Invalid argument(s): Unknown AI provider: x";
        QTest::newRow("no transcript") << Json{{"provider", "openai"}} << false << "Invalid argument(s): Missing 'transcript_path'";
        // Only the error prefix is compared, since the rest describes the failed connection.
        QTest::newRow("provider unreachable") << Json{{"provider", "ollama"}, {"base_url", "http://127.0.0.1:9"}} << true << "Exception: ";
    }
    void summarizeFailures()
    {
        QFETCH(Json, ai);
        QFETCH(bool, withTranscript);
        QFETCH(QString, error);
        const QString transcript = transcriptFile("words");
        auto queue = makeQueue();
        m_config->ai = ai;
        queue->startWorker();
        const qint64 id = runJob(*queue, "summarize", withTranscript ? Json{{"transcript_path", sstr(transcript)}} : Json::object());
        QVERIFY2(jobError(*queue, id).startsWith(error), qPrintable(jobError(*queue, id)));
        // No failure leaves a summaries folder behind.
        QVERIFY(!QFileInfo::exists(ideaDir() + QStringLiteral("/summaries")));
    }
};

QTEST_GUILESS_MAIN(TestAiJobs)
#include "test_ai_jobs.moc"
