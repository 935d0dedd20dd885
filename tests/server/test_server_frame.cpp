// The server frame over real HTTP on 127.0.0.1: CORS, the token check, the route table's answers
// for absent services, static files, status routes, the start report and listening failures.
#include "common/atomic_file.h"
#include "support/test_server.h"

#include <QCoro/QCoroTask>
#include <algorithm>
#include <QDir>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

namespace {

// A data folder where the job, users and sync databases are folders: those services fail to start.
TestServer::Setup withoutQueueAndUsers()
{
    TestServer::Setup setup;
    setup.prepareAppDir = [](const QString &appDir) {
        for (const char *name : {"murvelbox_jobs.db", "users.db", "sync_ledger.db"})
            QDir(appDir).mkpath(QLatin1String(name));
    };
    return setup;
}

} // namespace


class TestServerFrame : public QObject
{
    Q_OBJECT

private slots:
    void preflightAnswersWithoutToken_data();
    void preflightAnswersWithoutToken();
    void tokenForms_data();
    void tokenForms();
    void routeAnswers_data();
    void routeAnswers();
    void corsHeadersOnEveryRoutedReply();
    void handlerExceptionGives500WithoutCorsAndServerGoesOn();
    void bodyLimitAnswers413BeforeBody();
    void staticFiles_data();
    void staticFiles();
    void headOnStaticFileSendsNoBody();
    void pingModeAndPairingInfo();
    void statsCountDraftsPackagesAndClarification();
    void configRoundTripKeepsSecrets();
    void startReportAndConsoleLines();
    void absentServicesSayWhy();
    void listeningOnTakenPortFails();
};

void TestServerFrame::preflightAnswersWithoutToken_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::newRow("api route") << QByteArray("/api/stats") << false;
    QTest::newRow("unknown path") << QByteArray("/no/such/thing") << false;
    QTest::newRow("with token") << QByteArray("/api/drafts/save") << true;
}

void TestServerFrame::preflightAnswersWithoutToken()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, withToken);
    TestServer ts;
    HeaderList headers;
    if (withToken)
        headers << qMakePair(QByteArray("Authorization"), ts.bearer());
    const HttpReply reply = ts.client().request("OPTIONS", target, headers);
    QCOMPARE(reply.status, 204);
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(reply.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, PUT, DELETE, OPTIONS"));
    QCOMPARE(reply.header("Access-Control-Allow-Headers"), QByteArray("Content-Type, Authorization"));
}

void TestServerFrame::tokenForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("status");
    QTest::newRow("no token") << "none" << 401;
    QTest::newRow("bearer header") << "bearer" << 200;
    QTest::newRow("query token") << "query" << 200;
    QTest::newRow("lower-case bearer alone") << "lowerBearer" << 401;
    QTest::newRow("lower-case bearer falls back to query") << "lowerBearerAndQuery" << 200;
    QTest::newRow("wrong bearer, right query") << "wrongBearerRightQuery" << 200;
    QTest::newRow("wrong bearer") << "wrongBearer" << 401;
    QTest::newRow("empty query token") << "emptyQuery" << 401;
    QTest::newRow("token prefix") << "prefix" << 401;
}

void TestServerFrame::tokenForms()
{
    QFETCH(QString, form);
    QFETCH(int, status);
    TestServer ts;
    const QByteArray token = ts.token().toUtf8();
    QByteArray target = "/api/stats";
    HeaderList headers;
    if (form == "bearer")
        headers << qMakePair(QByteArray("Authorization"), "Bearer " + token);
    else if (form == "query")
        target += "?token=" + token;
    else if (form == "lowerBearer")
        headers << qMakePair(QByteArray("Authorization"), "bearer " + token);
    else if (form == "lowerBearerAndQuery") {
        headers << qMakePair(QByteArray("Authorization"), "bearer " + token);
        target += "?token=" + token;
    } else if (form == "wrongBearerRightQuery") {
        headers << qMakePair(QByteArray("Authorization"), QByteArray("Bearer nope"));
        target += "?token=" + token;
    } else if (form == "wrongBearer")
        headers << qMakePair(QByteArray("Authorization"), QByteArray("Bearer nope"));
    else if (form == "emptyQuery")
        target += "?token=";
    else if (form == "prefix")
        headers << qMakePair(QByteArray("Authorization"), "Bearer " + token.left(20));

    const HttpReply reply = ts.client().request("GET", target, headers);
    QCOMPARE(reply.status, status);
    if (status == 401) {
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(reply.json(), Json({{"error", "Unauthorized"}}));
    }
}

void TestServerFrame::routeAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("unknown GET") << QByteArray("GET") << QByteArray("/unknown") << false << 404 << QByteArray(R"({"error":"Not found"})");
    QTest::newRow("missing static file") << QByteArray("GET") << QByteArray("/missing.js") << false << 404
                                         << QByteArray(R"({"error":"File not found: missing.js"})");
    QTest::newRow("unknown POST") << QByteArray("POST") << QByteArray("/unknown") << false << 404 << QByteArray("Route not found");
    QTest::newRow("jobs without queue") << QByteArray("GET") << QByteArray("/api/jobs") << true << 200 << QByteArray("[]");
    QTest::newRow("job without queue") << QByteArray("GET") << QByteArray("/api/jobs/3") << true << 404
                                       << QByteArray(R"({"error":"Job not found"})");
    QTest::newRow("job id not a number") << QByteArray("GET") << QByteArray("/api/jobs/abc") << true << 400
                                         << QByteArray(R"({"error":"Invalid job ID"})");
    QTest::newRow("retry without queue") << QByteArray("POST") << QByteArray("/api/jobs/3/retry") << true << 503
                                         << QByteArray(R"({"error":"Job queue not available"})");
    QTest::newRow("retry bad id") << QByteArray("POST") << QByteArray("/api/jobs/x/retry") << true << 400
                                  << QByteArray(R"({"error":"Invalid job ID"})");
    QTest::newRow("events without queue") << QByteArray("GET") << QByteArray("/api/events") << true << 503
                                          << QByteArray(R"({"error":"Job queue not available"})");
    QTest::newRow("sync status reaches its route") << QByteArray("GET") << QByteArray("/api/sync/status") << true << 503
                                                   << QByteArray(R"({"error":"Sync not available"})");
    QTest::newRow("sync status needs a token") << QByteArray("GET") << QByteArray("/api/sync/status") << false << 401
                                               << QByteArray(R"({"error":"Unauthorized"})");
    QTest::newRow("pairing needs no token") << QByteArray("POST") << QByteArray("/api/sync/pair") << false << 503
                                            << QByteArray(R"({"error":"Sync not available"})");
    QTest::newRow("users not routed GET") << QByteArray("GET") << QByteArray("/api/users") << true << 404
                                          << QByteArray(R"({"error":"Not found"})");
    QTest::newRow("users not routed POST") << QByteArray("POST") << QByteArray("/api/users") << true << 404
                                           << QByteArray("Route not found");
    QTest::newRow("media file needs token") << QByteArray("GET") << QByteArray("/media/IDEA/a.png") << false << 401
                                            << QByteArray(R"({"error":"Unauthorized"})");
}

void TestServerFrame::routeAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    TestServer ts(withoutQueueAndUsers());
    HeaderList headers;
    if (withToken)
        headers << qMakePair(QByteArray("Authorization"), ts.bearer());
    const HttpReply reply = ts.client().request(method, target, headers);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
}

void TestServerFrame::corsHeadersOnEveryRoutedReply()
{
    TestServer ts;
    for (const QByteArray &target : {QByteArray("/api/ping"), QByteArray("/api/stats"), QByteArray("/nothing")}) {
        const HttpReply reply = ts.client().get(target);
        QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("*"));
    }
    const HttpReply notRouted = ts.client().request("POST", "/nothing");
    QCOMPARE(notRouted.header("Access-Control-Allow-Headers"), QByteArray("Content-Type, Authorization"));
}

void TestServerFrame::handlerExceptionGives500WithoutCorsAndServerGoesOn()
{
    TestServer ts;
    TestHttpClient client = ts.client();
    const HeaderList headers{{"Authorization", ts.bearer()}, {"Content-Type", "application/json"}};
    for (const QByteArray &body : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("")}) {
        const HttpReply reply = client.request("POST", "/api/config", headers, body);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("Internal Server Error"));
        QVERIFY(reply.header("Access-Control-Allow-Origin").isEmpty());
    }
    QCOMPARE(client.get("/api/ping").status, 200);
}

void TestServerFrame::bodyLimitAnswers413BeforeBody()
{
    TestServer ts;
    TestHttpClient client = ts.client();
    QVERIFY(client.connectToServer());
    client.sendRaw("POST /api/config HTTP/1.1\r\nHost: x\r\nAuthorization: " + ts.bearer()
                   + "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n");
    const auto reply = client.readReply();
    QVERIFY(reply.has_value());
    QCOMPARE(reply->status, 413);
    // A wrong token is refused before the body is looked at.
    TestHttpClient other = ts.client();
    QVERIFY(other.connectToServer());
    other.sendRaw("POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n");
    const auto refused = other.readReply();
    QVERIFY(refused.has_value());
    QCOMPARE(refused->status, 401);
}

void TestServerFrame::staticFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("dashboard at root") << QByteArray("/") << 200 << QByteArray("<html>dash</html>") << QByteArray("text/html");
    QTest::newRow("asset web file") << QByteArray("/app.js") << 200 << QByteArray("console.log(1)") << QByteArray();
    QTest::newRow("asset dir file") << QByteArray("/extra.css") << 200 << QByteArray("body{}") << QByteArray("text/css");
    QTest::newRow("configuration never served") << QByteArray("/murvelbox_config.json") << 404
                                                << QByteArray(R"({"error":"File not found: murvelbox_config.json"})") << QByteArray();
    QTest::newRow("escape with dot segments") << QByteArray("/assets/web/../../../murvelbox_config.json") << 404 << QByteArray() << QByteArray();
    QTest::newRow("not a static extension") << QByteArray("/secret.txt") << 404 << QByteArray(R"({"error":"Not found"})") << QByteArray();
    QTest::newRow("case-sensitive extension") << QByteArray("/app.JS") << 404 << QByteArray(R"({"error":"Not found"})") << QByteArray();
}

void TestServerFrame::staticFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    TestServer ts;
    QDir(ts.assetDir()).mkpath("assets/web");
    writeFileAtomic(ts.assetDir() + "/assets/web/dashboard.html", "<html>dash</html>");
    writeFileAtomic(ts.assetDir() + "/assets/web/app.js", "console.log(1)");
    writeFileAtomic(ts.assetDir() + "/extra.css", "body{}");
    writeFileAtomic(ts.appDir() + "/secret.txt", "secret");

    const HttpReply reply = ts.client().get(target);
    QCOMPARE(reply.status, status);
    if (!body.isEmpty())
        QCOMPARE(reply.body, body);
    if (!contentType.isEmpty())
        QVERIFY2(reply.header("Content-Type").startsWith(contentType), reply.header("Content-Type").constData());
    QVERIFY(!reply.body.contains("auth_token"));
}

void TestServerFrame::headOnStaticFileSendsNoBody()
{
    TestServer ts;
    QDir(ts.assetDir()).mkpath("assets/web");
    writeFileAtomic(ts.assetDir() + "/assets/web/dashboard.html", QByteArray(1000, 'x'));
    TestHttpClient client = ts.client();
    QVERIFY(client.connectToServer());
    client.sendRaw("HEAD / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n\r\nGET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto head = client.readReply(10000, true);
    QVERIFY(head.has_value());
    QCOMPARE(head->status, 200);
    QCOMPARE(head->header("Content-Length"), QByteArray("1000"));
    QVERIFY(head->body.isEmpty());
    const auto ping = client.readReply();
    QVERIFY(ping.has_value());
    QCOMPARE(ping->json()["status"], "ok");
}

void TestServerFrame::pingModeAndPairingInfo()
{
    TestServer ts;
    const HttpReply ping = ts.client().get("/api/ping");
    QCOMPARE(ping.status, 200);
    QCOMPARE(ping.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(ping.body, QByteArray(R"({"status":"ok","name":"Murvelbox","version":"3.0.7"})"));

    const Json mode = ts.get("/api/mode").json();
    QCOMPARE(mode["mode"], "server");
    QCOMPARE(QString::fromStdString(mode["data_dir"]), ts.server().dataDir());

    const Json info = ts.get("/api/pairing/info").json();
    const std::string token = ts.token().toStdString();
    const Json expected = {{"host", "127.0.0.1"},
                           {"port", ts.port()},
                           {"token", token},
                           {"name", "Murvelbox"},
                           {"pairing_url", "murvelbox://127.0.0.1:" + std::to_string(ts.port()) + "?token=" + token}};
    QCOMPARE(info.dump(), expected.dump());
}

void TestServerFrame::statsCountDraftsPackagesAndClarification()
{
    TestServer ts;
    const QString drafts = ts.server().draftsDir();
    writeFileAtomic(drafts + "/A.md", "# A\n## Scorecard\n*   **Utility:** 7\n");
    writeFileAtomic(drafts + "/B.md", "# B\nUNCERTAIN INTERPRETATION\n");
    writeFileAtomic(drafts + "/000_TEMPLATE.md", "# template\n");
    writeFileAtomic(ts.server().packagesDir() + "/PKG_A.md", "# A\n");
    writeFileAtomic(ts.server().needClarificationFile(), "# NEED CLARIFICATION\n- [ ] one\n- [x] done\n  - [ ] two\n");
    writeFileAtomic(ts.server().clarifiedFile(), "\n## a\n(Processed via Kindral)\n\n\n## b\n");
    const HttpReply reply = ts.get("/api/stats");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"total_drafts":2,"total_packages":1,"needs_clarification_count":2,)"
                                    R"("clarified_count":2,"scored_count":1,"unscored_count":1,"flagged_uncertain_count":1})"));
}

void TestServerFrame::configRoundTripKeepsSecrets()
{
    TestServer::Setup setup;
    setup.editConfig = [](Json &doc) {
        doc["ai"]["api_key"] = "sk-real-key";
        doc["initial_admin_password"] = "pw";
    };
    TestServer ts(setup);
    const HttpReply got = ts.get("/api/config");
    QCOMPARE(got.status, 200);
    QVERIFY(!got.body.contains(ts.token().toUtf8()));
    QVERIFY(!got.body.contains("sk-real-key"));
    QVERIFY(!got.body.contains("initial_admin_password"));

    // The dashboard sends back what it got, with one change.
    Json edited = got.json();
    edited["ai"]["model"] = "m1";
    const HttpReply posted = ts.postJson("/api/config", edited);
    QCOMPARE(posted.status, 200);
    QCOMPARE(posted.body, QByteArray(R"({"status":"updated"})"));
    QCOMPARE(QString::fromStdString(ts.config().aiConfig()["api_key"]), QString("sk-real-key"));
    QCOMPARE(QString::fromStdString(ts.config().aiConfig()["model"]), QString("m1"));
    QVERIFY(!ts.config().authToken().isEmpty());
}

void TestServerFrame::startReportAndConsoleLines()
{
    TestServer ts;
    const QStringList &lines = ts.console();
    const QString all = lines.join('\n');
    QVERIFY2(!all.contains("Job queue init failed"), qPrintable(all));
    QVERIFY2(!all.contains("Sync engine init failed"), qPrintable(all));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("  [OK] Sync engine (device: "); }));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("[OK] Sync engine started (interval: 60s, 0 peer(s))"); }));
    QVERIFY(lines.contains("  [OK] Users service"));
    QVERIFY(lines.contains("  [OK] Platform tools (desktop CLI)"));
    QVERIFY(lines.contains("  [OK] Tool bundler"));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("  [OK] STT service (backend: "); }));
    QCOMPARE(ts.get("/api/stt/status").status, 200);
    QVERIFY(all.contains("\n  Web App:    http://127.0.0.1:" + QString::number(ts.port())));
    QVERIFY(all.contains("  Auth token: " + ts.token().left(8) + "..."));
    QVERIFY(all.contains("  Pairing:    murvelbox://127.0.0.1:" + QString::number(ts.port()) + "?token=" + ts.token().left(8) + "..."));
    QVERIFY(all.contains("\nMurvelbox v3.0.7 running on port " + QString::number(ts.port())));
    QVERIFY2(!all.contains(ts.token()), "the token is never printed in full");
    QVERIFY(QDir(ts.server().draftsDir()).exists());
    QVERIFY(QDir(ts.server().mediaDir()).exists());
    QVERIFY(QDir(ts.server().trashDir()).exists());
    QVERIFY(QDir(ts.server().archiveDir()).exists());
    QVERIFY(QDir(ts.server().packagesDir()).exists());
}

void TestServerFrame::absentServicesSayWhy()
{
    TestServer ts(withoutQueueAndUsers());
    const QString all = ts.console().join('\n');
    QVERIFY2(std::any_of(ts.console().begin(), ts.console().end(),
                         [](const QString &line) { return line.startsWith("[--] Job queue init failed: "); }),
             qPrintable(all));
    QVERIFY(all.contains("\n  [--] Users service init failed: "));
    QVERIFY(!ts.server().jobQueue());
    QVERIFY(!ts.server().usersService());
    QVERIFY(all.contains("\n  [--] Sync engine init failed: "));
    QVERIFY(!ts.server().syncLedger());
    QVERIFY(!ts.server().syncService());
}

void TestServerFrame::listeningOnTakenPortFails()
{
    TestServer first;
    const quint16 taken = first.port();
    QTemporaryDir dir;
    Json doc = AppConfig::defaults();
    doc["server"]["port"] = taken;
    doc["server"]["bind"] = "127.0.0.1";
    writeFileAtomic(dir.path() + "/murvelbox_config.json", jsonBytes(doc, 2));
    AppConfig config(dir.path());
    config.load();
    ToolResolver tools(dir.path(), dir.path());
    MurvelServer::Options options;
    options.mdnsEnabled = false;
    options.localIpOverride = [] { return QStringLiteral("127.0.0.1"); };
    MurvelServer second(config, tools, dir.path(), dir.path(), options);
    QStringList reports;
    const QString error = QCoro::waitFor(startCatchingError(second, [&reports](const QString &r) { reports << r; }));
    QVERIFY2(error.contains("Cannot listen"), qPrintable(error));
    QVERIFY(!second.isRunning());
    QCOMPARE(reports, QStringList({"Initializing job queue...", "Starting sync engine...", "Initializing users...",
                                   "Initializing speech-to-text...", "Initializing platform tools...",
                                   "Starting HTTP server..."}));
}

QTEST_GUILESS_MAIN(TestServerFrame)
#include "test_server_frame.moc"
