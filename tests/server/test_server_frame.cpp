// The server frame over real HTTP on 127.0.0.1: CORS, the token check, the route table's answers
// for absent services, static files, status routes, the start report and listening failures.
#include "common/atomic_file.h"
#include "jobs/job_queue.h"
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
        // mkpath makes a directory at each database file name, so opening any of these three
        // databases finds a folder where a file is expected. absentServicesSayWhy checks that the
        // job queue, users service and sync engine then report init failures and stay null.
        for (const char *name : {"murvelbox_jobs.db", "users.db", "sync_ledger.db"})
            QDir(appDir).mkpath(QLatin1String(name));
    };
    return setup;
}

} // namespace


// Each slot constructs its own TestServer, so no server object outlives its slot and nothing one
// slot sets up is reused by another.
class TestServerFrame : public QObject
{
    Q_OBJECT

private slots:
    // Slots with a _data companion run once per row added there, and QFETCH reads that row's
    // columns by name.
    void preflightAnswersWithoutToken_data();
    void preflightAnswersWithoutToken();
    void tokenForms_data();
    void tokenForms();
    void routeAnswers_data();
    void routeAnswers();
    void corsHeadersOnEveryRoutedReply();
    void handlerExceptionGives500WithoutCorsAndServerGoesOn();
    void badBodiesGive400_data();
    void badBodiesGive400();
    void configUpdateChecksTypes_data();
    void configUpdateChecksTypes();
    void mediaFolderStaysForTheWholeStart();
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
    // withToken adds a valid bearer header, so a row can show the preflight answer does not depend
    // on the token.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::newRow("api route") << QByteArray("/api/stats") << false;
    QTest::newRow("unknown path") << QByteArray("/no/such/thing") << false;
    // Even with a valid token the OPTIONS request to a real POST route gets the bare 204, not the
    // drafts handler's answer.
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
    // The unknown-path row gets the same 204, so the preflight answer does not depend on a route
    // existing.
    const HttpReply reply = ts.client().request("OPTIONS", target, headers);
    QCOMPARE(reply.status, 204);
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(reply.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, PUT, DELETE, OPTIONS"));
    // Idempotency-Key is in the allowed list; a browser client sending that header would fail its
    // preflight without it.
    QCOMPARE(reply.header("Access-Control-Allow-Headers"), QByteArray("Content-Type, Authorization, Idempotency-Key"));
}

void TestServerFrame::tokenForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("status");
    QTest::newRow("no token") << "none" << 401;
    QTest::newRow("bearer header") << "bearer" << 200;
    QTest::newRow("query token") << "query" << 200;
    // The scheme is matched case-sensitively: "bearer " in lower case is not taken as a header
    // token.
    QTest::newRow("lower-case bearer alone") << "lowerBearer" << 401;
    // When the header is not accepted, the query token is still tried, so a request passes if
    // either form carries the right token.
    QTest::newRow("lower-case bearer falls back to query") << "lowerBearerAndQuery" << 200;
    // A wrong header token does not end the check: the right query token still gives 200.
    QTest::newRow("wrong bearer, right query") << "wrongBearerRightQuery" << 200;
    QTest::newRow("wrong bearer") << "wrongBearer" << 401;
    // A present but empty token parameter is refused.
    QTest::newRow("empty query token") << "emptyQuery" << 401;
    // Only the first 20 characters of the real token are sent; the refusal shows the whole token
    // is compared, not a prefix.
    QTest::newRow("token prefix") << "prefix" << 401;
}

void TestServerFrame::tokenForms()
{
    QFETCH(QString, form);
    QFETCH(int, status);
    TestServer ts;
    // The token is kept as UTF-8 bytes so it can be joined to header values and the query string.
    const QByteArray token = ts.token().toUtf8();
    // /api/stats needs a token and answers 200 on a fresh server, so the status alone shows
    // whether the token was accepted.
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

    // The "none" form matches no branch above, so it sends neither a header nor a query token.
    const HttpReply reply = ts.client().request("GET", target, headers);
    QCOMPARE(reply.status, status);
    // Every refusal shares one JSON body and content type, whichever form failed.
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

    // An unknown GET gets a JSON 404, while the unknown POST row gets plain text "Route not
    // found"; the two fall-backs differ by method.
    QTest::newRow("unknown GET") << QByteArray("GET") << QByteArray("/unknown") << false << 404 << QByteArray(R"({"error":"Not found"})");
    // A .js path is looked up as a static file, so the 404 names the missing file instead of the
    // generic message.
    QTest::newRow("missing static file") << QByteArray("GET") << QByteArray("/missing.js") << false << 404
                                         << QByteArray(R"({"error":"File not found: missing.js"})");
    QTest::newRow("unknown POST") << QByteArray("POST") << QByteArray("/unknown") << false << 404 << QByteArray("Route not found");
    // Without a queue the listing degrades to an empty array with 200, a single job lookup gives
    // 404, and actions give 503.
    QTest::newRow("jobs without queue") << QByteArray("GET") << QByteArray("/api/jobs") << true << 200 << QByteArray("[]");
    QTest::newRow("job without queue") << QByteArray("GET") << QByteArray("/api/jobs/3") << true << 404
                                       << QByteArray(R"({"error":"Job not found"})");
    // The ID is parsed before the queue is checked: "abc" gets 400 even though there is no queue.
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
    // The token check comes before the sync check: without a token the answer is 401, not the 503
    // of the row above.
    QTest::newRow("sync status needs a token") << QByteArray("GET") << QByteArray("/api/sync/status") << false << 401
                                               << QByteArray(R"({"error":"Unauthorized"})");
    // The pairing route skips the token check and reaches its handler, which answers 503 because
    // sync did not start.
    QTest::newRow("pairing needs no token") << QByteArray("POST") << QByteArray("/api/sync/pair") << false << 503
                                            << QByteArray(R"({"error":"Sync not available"})");
    // /api/users has no route at all, so GET and POST fall to the two generic not-found answers.
    QTest::newRow("users not routed GET") << QByteArray("GET") << QByteArray("/api/users") << true << 404
                                          << QByteArray(R"({"error":"Not found"})");
    QTest::newRow("users not routed POST") << QByteArray("POST") << QByteArray("/api/users") << true << 404
                                           << QByteArray("Route not found");
    // Media files are behind the token check, unlike the static files in staticFiles.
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
    // Every row runs against a server whose job, users and sync databases cannot open.
    TestServer ts(withoutQueueAndUsers());
    HeaderList headers;
    if (withToken)
        headers << qMakePair(QByteArray("Authorization"), ts.bearer());
    const HttpReply reply = ts.client().request(method, target, headers);
    QCOMPARE(reply.status, status);
    // Bodies are compared byte for byte, so key order and spacing in the JSON are part of the
    // check.
    QCOMPARE(reply.body, body);
}

void TestServerFrame::corsHeadersOnEveryRoutedReply()
{
    TestServer ts;
    // The targets cover a public route, a token route asked without a token, and an unknown path;
    // each reply must carry the allow-origin header.
    for (const QByteArray &target : {QByteArray("/api/ping"), QByteArray("/api/stats"), QByteArray("/nothing")}) {
        const HttpReply reply = ts.client().get(target);
        QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("*"));
    }
    // An unrouted POST, answered in plain text, still gets the full allowed-headers list.
    const HttpReply notRouted = ts.client().request("POST", "/nothing");
    QCOMPARE(notRouted.header("Access-Control-Allow-Headers"), QByteArray("Content-Type, Authorization, Idempotency-Key"));
}

// One console line per 500: method, route and the error, never the token or the body.
void TestServerFrame::handlerExceptionGives500WithoutCorsAndServerGoesOn()
{
    TestServer ts;
    TestHttpClient client = ts.client();
    const HeaderList headers{{"Authorization", ts.bearer()}, {"Content-Type", "application/json"}};
    // A file in place of the drafts folder makes the draft write fail.
    QVERIFY(QDir(ts.server().draftsDir()).removeRecursively());
    writeFileAtomic(ts.server().draftsDir(), "not a folder");
    // Lines are counted first so only those printed for this request are checked.
    const qsizetype linesBefore = ts.console().size();
    // The title carries a word that must not reach the log, so the body is shown not to be echoed.
    const HttpReply reply = client.request("POST", "/api/drafts/new", headers, R"({"title":"Confidential plan"})");
    QCOMPARE(reply.status, 500);
    // A handler failure gives a plain-text 500 with no CORS headers, unlike the 400 and 404
    // answers.
    QCOMPARE(reply.body, QByteArray("Internal Server Error"));
    QVERIFY(reply.header("Access-Control-Allow-Origin").isEmpty());
    // Ping answers 200 after the failure, so the server keeps serving.
    QCOMPARE(client.get("/api/ping").status, 200);

    const QStringList logged = ts.console().mid(linesBefore);
    // Exactly one line per failure; a second line would fail here.
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged[0].startsWith("[server] 500 POST /api/drafts/new: "), qPrintable(logged[0]));
    // The drafts path in the message carries the cause of the failed write.
    QVERIFY2(logged[0].contains(ts.server().draftsDir()), qPrintable(logged[0])); // the reason
    QVERIFY(!logged[0].contains(ts.token()));
    QVERIFY(!logged[0].contains("Confidential"));
}

// Bodies a client can mend get 400 naming what is wrong, with CORS, and nothing is logged.
void TestServerFrame::badBodiesGive400_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // Shared message for bodies that are not a JSON object: invalid text, arrays, an empty body
    // and bare strings or numbers all get it.
    const QString notObject = "The request body must be a JSON object";
    QTest::newRow("config not JSON") << QByteArray("/api/config") << QByteArray("not json") << notObject;
    QTest::newRow("config an array") << QByteArray("/api/config") << QByteArray("[1,2]") << notObject;
    QTest::newRow("config empty") << QByteArray("/api/config") << QByteArray() << notObject;
    QTest::newRow("login an array") << QByteArray("/api/auth/login") << QByteArray("[]") << notObject;
    // Once the body is an object, members are checked for type and the error names the member, as
    // in the rows below.
    QTest::newRow("login password a number") << QByteArray("/api/auth/login")
                                             << QByteArray(R"({"username":"admin","password":5})") << "Invalid password";
    QTest::newRow("sync push a string") << QByteArray("/api/sync/push") << QByteArray(R"("x")") << notObject;
    QTest::newRow("sync push entries an object") << QByteArray("/api/sync/push")
                                                 << QByteArray(R"({"device_id":"d","entries":{}})")
                                                 << R"(Member "entries" must be an array)";
    QTest::newRow("sync pair a number") << QByteArray("/api/sync/pair") << QByteArray("42") << notObject;
    QTest::newRow("sync pair pin a number") << QByteArray("/api/sync/pair") << QByteArray(R"({"pin":123456})")
                                            << R"(Member "pin" must be a string)";
    QTest::newRow("offline draft content a number") << QByteArray("/api/sync/drafts/offline")
                                                    << QByteArray(R"({"entity_id":"A.md","content":12345})")
                                                    << R"(Member "content" must be a string)";
    QTest::newRow("ingest url a list") << QByteArray("/api/media/ingest") << QByteArray(R"({"url":[],"idea":"A"})")
                                       << R"(Member "url" must be a string)";
    QTest::newRow("media delete file a number") << QByteArray("/api/media/delete")
                                                << QByteArray(R"({"idea":"A","file":1})")
                                                << R"(Member "file" must be a string)";
    QTest::newRow("tool name a number") << QByteArray("/api/tools/install") << QByteArray(R"({"tool":1})")
                                        << R"(Member "tool" must be a string)";
    QTest::newRow("model a number") << QByteArray("/api/stt/models/download") << QByteArray(R"({"model":1})")
                                    << R"(Member "model" must be a string)";
}

void TestServerFrame::badBodiesGive400()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    TestServer::Setup setup;
    // The config the server starts with gets an initial admin password, used by the login rows.
    setup.editConfig = [](Json &doc) { doc["initial_admin_password"] = "admin-pw"; };
    TestServer ts(setup);
    // Lines are counted first so the check below covers only this request.
    const qsizetype linesBefore = ts.console().size();
    const HeaderList headers{{"Authorization", ts.bearer()}, {"Content-Type", "application/json"}};
    const HttpReply reply = ts.client().request("POST", target, headers, body);
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", sstr(error)}}));
    QCOMPARE(reply.header("Access-Control-Allow-Origin"), QByteArray("*"));
    // An empty list shows that 400 answers print nothing, unlike the 500 path.
    QCOMPARE(ts.console().mid(linesBefore), QStringList());
}

void TestServerFrame::configUpdateChecksTypes_data()
{
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("error"); // empty: accepted
    // Each known key has an expected type; a mismatch gives 400 naming the key.
    QTest::newRow("section a string") << QByteArray(R"({"ai":"off"})") << "ai must be an object";
    QTest::newRow("flag a string") << QByteArray(R"({"auto_transcribe":"yes"})") << "auto_transcribe must be a boolean";
    // Nested keys are named by their dotted path, here server.port.
    QTest::newRow("port a string") << QByteArray(R"({"server":{"port":"8004"}})") << "server.port must be an integer";
    QTest::newRow("storage path a number") << QByteArray(R"({"media":{"storage_path":5}})")
                                           << "media.storage_path must be a string";
    // 1.5 is a number but fails the integer check, so integers and fractions are told apart.
    QTest::newRow("interval a fraction") << QByteArray(R"({"sync_interval":1.5})") << "sync_interval must be an integer";
    QTest::newRow("provider a list") << QByteArray(R"({"ai":{"provider":["openai"]}})") << "ai.provider must be a string";
    // null for a known key is accepted, with 200 and a changed file.
    QTest::newRow("null keeps the default") << QByteArray(R"({"ytdlp":{"extract_audio":null}})") << QString();
    // Keys the server does not know pass unchecked and are written as given.
    QTest::newRow("unknown keys are kept as given") << QByteArray(R"({"custom":[1]})") << QString();
}

void TestServerFrame::configUpdateChecksTypes()
{
    QFETCH(QByteArray, patch);
    QFETCH(QString, error);
    TestServer ts;
    // value_or turns an unreadable file into empty bytes, so both comparisons below work even if
    // the file is absent.
    const QByteArray before = readWholeFile(ts.config().configPath()).value_or(QByteArray());
    const HttpReply reply = ts.client().request(
        "POST", "/api/config", {{"Authorization", ts.bearer()}, {"Content-Type", "application/json"}}, patch);
    if (error.isEmpty()) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray(R"({"status":"updated"})"));
        // An accepted patch must change the file on disk.
        QVERIFY(readWholeFile(ts.config().configPath()) != before);
        return;
    }
    QCOMPARE(reply.status, 400);
    QCOMPARE(reply.json(), Json({{"error", sstr(error)}}));
    // A refused patch leaves the file byte for byte as before, so all checks run before anything
    // is written.
    QCOMPARE(readWholeFile(ts.config().configPath()).value_or(QByteArray()), before);
    // The in-memory value is untouched as well: autoTranscribe still reads true, the value the
    // "flag a string" row tried to replace.
    QCOMPARE(ts.config().autoTranscribe(), true);
}

// A new media folder applies at the next start: until then uploads, jobs and listings all use the
// folder of this start, so an idea's media is never split.
void TestServerFrame::mediaFolderStaysForTheWholeStart()
{
    TestServer::Setup setup;
    // A 5 ms job tick keeps the wait for the thumbnail job below short.
    setup.options.jobTickIntervalMs = 5;
    TestServer ts(setup);
    const HttpReply reply = ts.postJson("/api/config", {{"media", {{"storage_path", "ELSEWHERE"}}}});
    QCOMPARE(reply.status, 200);
    // The reply lists the keys that need a restart, and the message wording, "take" included, is
    // compared exactly.
    QCOMPARE(reply.json(), Json({{"status", "updated"},
                                 {"applies_at_next_start", {"media.storage_path"}},
                                 {"message", "Saved; media.storage_path take effect at the next start"}}));
    // The new path is saved in the config at once, even though this start keeps its own media
    // folder.
    QCOMPARE(ts.config().mediaStoragePath(), QStringLiteral("ELSEWHERE"));

    // A stand-in ffmpeg writes the thumbnail it is asked for (the argument before "-y").
    QDir().mkpath(ts.appDir() + "/tools");
    const QString fake = ts.appDir() + "/tools/ffmpeg";
    // The script reads its second-to-last argument through eval and writes one byte there, enough
    // for a non-empty thumbnail.
    writeFileAtomic(fake, "#!/bin/sh\nn=$(($# - 1))\neval \"out=\\${$n}\"\nprintf x > \"$out\"\n");
    // Owner execute permission lets the job run the script.
    QFile(fake).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString source = ts.appDir() + "/clip.mp4";
    writeFileAtomic(source, "v");
    JobQueue &queue = *ts.server().jobQueue();
    const qint64 id = queue.enqueue("thumbnail", "IDEA", Json{{"source", sstr(source)}});
    // Polls the job status for up to 20 seconds until it reads "done".
    QTRY_COMPARE_WITH_TIMEOUT(jsonString(*queue.getJob(id), "status"), QStringLiteral("done"), 20000);
    // The thumbnail lands under this start's media folder, in the idea's thumbnails folder, named
    // after the source with a .jpg extension.
    QVERIFY(QFileInfo(ts.server().mediaDir() + "/IDEA/thumbnails/clip.jpg").size() > 0);
    // No ELSEWHERE folder appears under the data folder, so the saved path was not used by the
    // job.
    QVERIFY(!QFileInfo::exists(ts.server().dataDir() + "/ELSEWHERE"));
    const Json listed = ts.get("/api/media/IDEA").json();
    // The listing reads the same folder as the job and counts one file.
    QCOMPARE(listed["files"].size(), std::size_t(1));
}

void TestServerFrame::bodyLimitAnswers413BeforeBody()
{
    TestServer ts;
    TestHttpClient client = ts.client();
    // connectToServer and sendRaw write raw bytes, so the request can announce a body it never
    // sends.
    QVERIFY(client.connectToServer());
    // Content-Length announces 104857600 bytes (100 × 1024 × 1024) and no body follows, so any
    // reply must come from the headers alone.
    client.sendRaw("POST /api/config HTTP/1.1\r\nHost: x\r\nAuthorization: " + ts.bearer()
                   + "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n");
    const auto reply = client.readReply();
    QVERIFY(reply.has_value());
    // A 413 arriving shows the size limit is applied to the headers before the body is read.
    QCOMPARE(reply->status, 413);
    // A wrong token is refused before the body is looked at.
    TestHttpClient other = ts.client();
    QVERIFY(other.connectToServer());
    // The same oversized request, without an Authorization header.
    other.sendRaw("POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n");
    const auto refused = other.readReply();
    QVERIFY(refused.has_value());
    // 401 rather than 413: the token check runs before the size check.
    QCOMPARE(refused->status, 401);
}

void TestServerFrame::staticFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("dashboard at root") << QByteArray("/") << 200 << QByteArray("<html>dash</html>") << QByteArray("text/html");
    // An empty contentType skips the type check for that row.
    QTest::newRow("asset web file") << QByteArray("/app.js") << 200 << QByteArray("console.log(1)") << QByteArray();
    // Files at the asset root are served as well as those under assets/web.
    QTest::newRow("asset dir file") << QByteArray("/extra.css") << 200 << QByteArray("body{}") << QByteArray("text/css");
    // The config file in the app folder is looked up as a static file and not found, so the answer
    // names it.
    QTest::newRow("configuration never served") << QByteArray("/murvelbox_config.json") << 404
                                                << QByteArray(R"({"error":"File not found: murvelbox_config.json"})") << QByteArray();
    // Dot segments climbing out of the asset folder give 404; the body is not compared for this
    // row.
    QTest::newRow("escape with dot segments") << QByteArray("/assets/web/../../../murvelbox_config.json") << 404 << QByteArray() << QByteArray();
    // .txt is not a static extension, so secret.txt gets the generic 404 though it exists in the
    // app folder.
    QTest::newRow("not a static extension") << QByteArray("/secret.txt") << 404 << QByteArray(R"({"error":"Not found"})") << QByteArray();
    // The extension match is case-sensitive: .JS is not .js.
    QTest::newRow("case-sensitive extension") << QByteArray("/app.JS") << 404 << QByteArray(R"({"error":"Not found"})") << QByteArray();
}

void TestServerFrame::staticFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    TestServer ts;
    // Web files go under assets/web, while extra.css sits at the asset root.
    QDir(ts.assetDir()).mkpath("assets/web");
    writeFileAtomic(ts.assetDir() + "/assets/web/dashboard.html", "<html>dash</html>");
    writeFileAtomic(ts.assetDir() + "/assets/web/app.js", "console.log(1)");
    writeFileAtomic(ts.assetDir() + "/extra.css", "body{}");
    // secret.txt sits in the app folder only to show it cannot be reached.
    writeFileAtomic(ts.appDir() + "/secret.txt", "secret");

    const HttpReply reply = ts.client().get(target);
    QCOMPARE(reply.status, status);
    if (!body.isEmpty())
        QCOMPARE(reply.body, body);
    if (!contentType.isEmpty())
        QVERIFY2(reply.header("Content-Type").startsWith(contentType), reply.header("Content-Type").constData());
    // No reply in any row contains auth_token, so the config's token does not leak through a
    // static path.
    QVERIFY(!reply.body.contains("auth_token"));
}

void TestServerFrame::headOnStaticFileSendsNoBody()
{
    TestServer ts;
    QDir(ts.assetDir()).mkpath("assets/web");
    // A 1000-byte dashboard gives the length header a known value.
    writeFileAtomic(ts.assetDir() + "/assets/web/dashboard.html", QByteArray(1000, 'x'));
    TestHttpClient client = ts.client();
    QVERIFY(client.connectToServer());
    // Two requests are pipelined on one connection: HEAD for the dashboard, then GET for ping.
    client.sendRaw("HEAD / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n\r\nGET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto head = client.readReply(10000, true);
    QVERIFY(head.has_value());
    QCOMPARE(head->status, 200);
    // Content-Length gives the size a GET would send, while no body bytes follow.
    QCOMPARE(head->header("Content-Length"), QByteArray("1000"));
    QVERIFY(head->body.isEmpty());
    // Ping is read next on the same connection; body bytes after the HEAD headers would be read as
    // the start of this reply and break it.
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
    // Exact bytes are compared, so key order and the version string are part of the check.
    QCOMPARE(ping.body, QByteArray(R"({"status":"ok","name":"Murvelbox","version":"3.0.7"})"));

    const Json mode = ts.get("/api/mode").json();
    QCOMPARE(mode["mode"], "server");
    // data_dir is the server's own data folder.
    QCOMPARE(QString::fromStdString(mode["data_dir"]), ts.server().dataDir());

    const Json info = ts.get("/api/pairing/info").json();
    const std::string token = ts.token().toStdString();
    // The pairing URL is built from host, port and the full token; comparing dumps makes key order
    // part of the check.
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
    // A has a Scorecard section with a Utility score, so it counts as scored.
    writeFileAtomic(drafts + "/A.md", "# A\n## Scorecard\n*   **Utility:** 7\n");
    // B has no scorecard and carries the uncertain marker, so it is unscored and flagged.
    writeFileAtomic(drafts + "/B.md", "# B\nUNCERTAIN INTERPRETATION\n");
    // The template file is not counted: three files give total_drafts 2.
    writeFileAtomic(drafts + "/000_TEMPLATE.md", "# template\n");
    writeFileAtomic(ts.server().packagesDir() + "/PKG_A.md", "# A\n");
    // Open boxes count, the indented one included, and the ticked one does not:
    // needs_clarification_count is 2.
    writeFileAtomic(ts.server().needClarificationFile(), "# NEED CLARIFICATION\n- [ ] one\n- [x] done\n  - [ ] two\n");
    // Two "## " headings give clarified_count 2.
    writeFileAtomic(ts.server().clarifiedFile(), "\n## a\n(Processed via Kindral)\n\n\n## b\n");
    const HttpReply reply = ts.get("/api/stats");
    QCOMPARE(reply.status, 200);
    // Traced: drafts A and B, one package, two open items, two clarified headings, A scored, B
    // unscored, B flagged.
    QCOMPARE(reply.body, QByteArray(R"({"total_drafts":2,"total_packages":1,"needs_clarification_count":2,)"
                                    R"("clarified_count":2,"scored_count":1,"unscored_count":1,"flagged_uncertain_count":1})"));
}

void TestServerFrame::configRoundTripKeepsSecrets()
{
    TestServer::Setup setup;
    // The config the server starts with holds an API key and an initial admin password.
    setup.editConfig = [](Json &doc) {
        doc["ai"]["api_key"] = "sk-real-key";
        doc["initial_admin_password"] = "pw";
    };
    TestServer ts(setup);
    const HttpReply got = ts.get("/api/config");
    QCOMPARE(got.status, 200);
    // The GET reply leaves out the auth token, the API key and the initial_admin_password key.
    QVERIFY(!got.body.contains(ts.token().toUtf8()));
    QVERIFY(!got.body.contains("sk-real-key"));
    QVERIFY(!got.body.contains("initial_admin_password"));

    // The dashboard sends back what it got, with one change.
    Json edited = got.json();
    edited["ai"]["model"] = "m1";
    const HttpReply posted = ts.postJson("/api/config", edited);
    QCOMPARE(posted.status, 200);
    QCOMPARE(posted.body, QByteArray(R"({"status":"updated"})"));
    // The saved key is still the real one: the masked value sent back does not replace the secret.
    QCOMPARE(QString::fromStdString(ts.config().aiConfig()["api_key"]), QString("sk-real-key"));
    QCOMPARE(QString::fromStdString(ts.config().aiConfig()["model"]), QString("m1"));
    // The auth token is still set after a post that did not carry it.
    QVERIFY(!ts.config().authToken().isEmpty());
}

void TestServerFrame::startReportAndConsoleLines()
{
    TestServer ts;
    // The console holds the lines printed while the server started.
    const QStringList &lines = ts.console();
    const QString all = lines.join('\n');
    QVERIFY2(!all.contains("Job queue init failed"), qPrintable(all));
    QVERIFY2(!all.contains("Sync engine init failed"), qPrintable(all));
    // The sync engine line goes on with the device after "(device: ".
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("  [OK] Sync engine (device: "); }));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("[OK] Sync engine started (interval: 60s, 0 peer(s))"); }));
    QVERIFY(lines.contains("  [OK] Users service"));
    QVERIFY(lines.contains("  [OK] Search index"));
    QVERIFY(lines.contains("  [OK] Platform tools (desktop CLI)"));
    QVERIFY(lines.contains("  [OK] Tool bundler"));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("  [OK] STT service (backend: "); }));
    // The STT route answers 200 once the STT service has started.
    QCOMPARE(ts.get("/api/stt/status").status, 200);
    QVERIFY(all.contains("\n  Web App:    http://127.0.0.1:" + QString::number(ts.port())));
    // The token is printed only as its first 8 characters followed by "...".
    QVERIFY(all.contains("  Auth token: " + ts.token().left(8) + "..."));
    QVERIFY(all.contains("  Pairing:    murvelbox://127.0.0.1:" + QString::number(ts.port()) + "?token=" + ts.token().left(8) + "..."));
    QVERIFY(all.contains("\nMurvelbox v3.0.7 running on port " + QString::number(ts.port())));
    // The full token never appears in any console line.
    QVERIFY2(!all.contains(ts.token()), "the token is never printed in full");
    // Starting creates the drafts, media, trash, archive and packages folders.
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
    // The job queue failure line has no indent, while the users and sync failure lines below are
    // indented by two spaces.
    QVERIFY2(std::any_of(ts.console().begin(), ts.console().end(),
                         [](const QString &line) { return line.startsWith("[--] Job queue init failed: "); }),
             qPrintable(all));
    QVERIFY(all.contains("\n  [--] Users service init failed: "));
    // Failed services are left null, so routes see them as absent.
    QVERIFY(!ts.server().jobQueue());
    QVERIFY(!ts.server().usersService());
    QVERIFY(all.contains("\n  [--] Sync engine init failed: "));
    // A sync failure leaves both the ledger and the sync service null.
    QVERIFY(!ts.server().syncLedger());
    QVERIFY(!ts.server().syncService());
}

void TestServerFrame::listeningOnTakenPortFails()
{
    // The first server holds the port the second will ask for.
    TestServer first;
    const quint16 taken = first.port();
    QTemporaryDir dir;
    // The second server's config is the defaults with the taken port and the loopback bind.
    Json doc = AppConfig::defaults();
    doc["server"]["port"] = taken;
    doc["server"]["bind"] = "127.0.0.1";
    writeFileAtomic(dir.path() + "/murvelbox_config.json", jsonBytes(doc, 2));
    // load reads the config file just written into the temporary folder.
    AppConfig config(dir.path());
    config.load();
    ToolResolver tools(dir.path(), dir.path());
    MurvelServer::Options options;
    // mDNS is off and the local IP is fixed, so the start depends only on the port.
    options.mdnsEnabled = false;
    options.localIpOverride = [] { return QStringLiteral("127.0.0.1"); };
    // The second server uses the temporary folder for both of its folders, apart from the first
    // server's.
    MurvelServer second(config, tools, dir.path(), dir.path(), options);
    QStringList reports;
    // Reports are collected through the callback; waitFor runs the start to its end and gives back
    // the error text.
    const QString error = QCoro::waitFor(startCatchingError(second, [&reports](const QString &r) { reports << r; }));
    QVERIFY2(error.contains("Cannot listen"), qPrintable(error));
    // A server that cannot listen is not left running.
    QVERIFY(!second.isRunning());
    // Six reports in this order: every service starts before the HTTP server, so a taken port is
    // found only at the last step.
    QCOMPARE(reports, QStringList({"Initializing job queue...", "Starting sync engine...", "Initializing users...",
                                   "Initializing speech-to-text...", "Initializing platform tools...",
                                   "Starting HTTP server..."}));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestServerFrame)
#include "test_server_frame.moc"
