// Every route of the table with every kind of credential: only the open routes answer without
// the server token, a paired peer's token opens only the sync exchange, and only the users routes
// take a user session (and nothing else).
#include "support/test_server.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// Peer: the server token or a paired peer's (the sync exchange); Token: the server token only.
enum class Access { Open, Token, Peer, Session, Login };
// WrongQuery sends only a prefix of the server token; LowerCaseBearer sends the real token under a
// lower-case scheme word.
enum class Credential { None, WrongBearer, LowerCaseBearer, WrongQuery, SessionBearer, SessionQuery, ServerBearer, ServerQuery, PeerBearer, PeerQuery };

// One route of the table together with the credential kind it is expected to accept.
struct RouteRow
{
    const char *method;
    const char *path;
    // The path already holds harmless placeholder parameters.
    Access access;
};

// The whole table in its order; parameters filled with harmless values.
const RouteRow kRoutes[] = {
    {"GET", "/", Access::Open},
    {"GET", "/api/ping", Access::Open},
    {"GET", "/api/mode", Access::Token},
    {"GET", "/api/pairing/info", Access::Token},
    {"GET", "/api/stats", Access::Token},
    {"GET", "/api/drafts", Access::Token},
    {"GET", "/api/packages", Access::Token},
    {"GET", "/api/clarification", Access::Token},
    {"GET", "/api/clarified", Access::Token},
    {"GET", "/api/config", Access::Token},
    {"GET", "/api/tools", Access::Token},
    {"GET", "/api/media/SOME_IDEA", Access::Token},
    {"GET", "/api/jobs", Access::Token},
    {"GET", "/api/jobs/1", Access::Token},
    {"GET", "/api/events", Access::Token},
    {"GET", "/media/SOME_IDEA/original/a.png", Access::Token},
    {"POST", "/api/drafts/save", Access::Token},
    {"POST", "/api/drafts/new", Access::Token},
    {"POST", "/api/drafts/delete", Access::Token},
    {"POST", "/api/drafts/archive", Access::Token},
    {"POST", "/api/drafts/promote", Access::Token},
    {"POST", "/api/drafts/score", Access::Token},
    {"POST", "/api/clarification/save", Access::Token},
    {"POST", "/api/clarification/add", Access::Token},
    {"POST", "/api/clarification/to-draft", Access::Token},
    {"POST", "/api/media/ingest", Access::Token},
    {"POST", "/api/media/upload", Access::Token},
    {"POST", "/api/media/delete", Access::Token},
    {"POST", "/api/config", Access::Token},
    {"POST", "/api/jobs/1/retry", Access::Token},
    {"POST", "/api/import", Access::Token},
    {"GET", "/api/sync/status", Access::Peer},
    {"GET", "/api/sync/changes", Access::Peer},
    {"POST", "/api/sync/changes", Access::Peer},
    {"POST", "/api/sync/pair", Access::Open},
    {"GET", "/api/sync/peers", Access::Token},
    {"POST", "/api/sync/peers/revoke", Access::Token},
    {"GET", "/api/sync/discover", Access::Token},
    {"GET", "/api/sync/file", Access::Peer},
    {"PUT", "/api/sync/file", Access::Peer},
    {"GET", "/api/sync/pin", Access::Token},
    {"POST", "/api/sync/capture", Access::Token},
    {"GET", "/api/sync/queue", Access::Token},
    {"GET", "/api/sync/ledger", Access::Peer},
    {"POST", "/api/sync/push", Access::Peer},
    {"POST", "/api/sync/ack", Access::Peer},
    {"GET", "/api/sync/conflicts", Access::Token},
    {"POST", "/api/sync/conflicts/resolve", Access::Token},
    {"GET", "/api/sync/dlq", Access::Token},
    {"POST", "/api/sync/dlq/retry", Access::Token},
    {"POST", "/api/sync/dlq/dismiss", Access::Token},
    {"POST", "/api/sync/drafts/offline", Access::Token},
    {"POST", "/api/users", Access::Session},
    {"GET", "/api/users", Access::Session},
    {"GET", "/api/users/no-such-user", Access::Session},
    {"PUT", "/api/users/no-such-user", Access::Session},
    {"DELETE", "/api/users/no-such-user", Access::Session},
    {"POST", "/api/auth/login", Access::Login},
    {"POST", "/api/groups", Access::Session},
    {"GET", "/api/groups", Access::Session},
    {"GET", "/api/groups/no-such-group", Access::Session},
    {"PUT", "/api/groups/no-such-group", Access::Session},
    {"DELETE", "/api/groups/no-such-group", Access::Session},
    {"POST", "/api/groups/no-such-group/members", Access::Session},
    {"DELETE", "/api/groups/no-such-group/members/no-such-user", Access::Session},
    {"POST", "/api/shares", Access::Session},
    {"GET", "/api/shares", Access::Session},
    {"DELETE", "/api/shares/no-such-share", Access::Session},
    {"POST", "/api/comments", Access::Session},
    {"GET", "/api/comments", Access::Session},
    {"PUT", "/api/comments/no-such-comment", Access::Session},
    {"DELETE", "/api/comments/no-such-comment", Access::Session},
    {"GET", "/api/activity", Access::Session},
    {"GET", "/api/tools/bundled", Access::Token},
    {"POST", "/api/tools/install", Access::Token},
    {"GET", "/api/drafts/IDEA.md", Access::Token},
    {"GET", "/api/packages/PKG_IDEA.md", Access::Token},
    {"GET", "/api/trash", Access::Token},
    {"GET", "/api/archive", Access::Token},
    {"POST", "/api/trash/restore", Access::Token},
    {"POST", "/api/archive/restore", Access::Token},
    {"GET", "/api/stt/status", Access::Token},
    {"GET", "/api/stt/models", Access::Token},
    {"POST", "/api/stt/models/download", Access::Token},
    {"POST", "/api/stt/models/delete", Access::Token},
    {"GET", "/api/search", Access::Token},
    {"GET", "/dashboard.js", Access::Open},
};

// Gives each credential its label in the row names; sweep_data makes ten rows for each route.
const std::pair<Credential, const char *> kCredentials[] = {
    {Credential::None, "no token"},
    {Credential::WrongBearer, "wrong bearer"},
    {Credential::LowerCaseBearer, "server token, lower-case bearer"},
    {Credential::WrongQuery, "wrong query token"},
    {Credential::SessionBearer, "session bearer"},
    {Credential::SessionQuery, "session in query"},
    {Credential::ServerBearer, "server bearer"},
    {Credential::ServerQuery, "server token in query"},
    {Credential::PeerBearer, "paired peer bearer"},
    {Credential::PeerQuery, "paired peer token in query"},
};

// Header pair in the form HeaderList expects.
QPair<QByteArray, QByteArray> authorization(const QByteArray &value)
{
    return {QByteArrayLiteral("Authorization"), value};
}

// "Pass" means the reply was anything but 401. A 400 for an empty body or a 404 for a placeholder
// name still shows that the credential was accepted.
bool shouldPass(Access access, Credential credential)
{
    switch (access) {
    // Open routes and login are expected to pass even with a wrong token.
    case Access::Open:
    case Access::Login:
        return true;
    case Access::Token:
        // Either placement of the server token works here, but not a peer token or a user session.
        return credential == Credential::ServerBearer || credential == Credential::ServerQuery;
    case Access::Peer:
        // A peer token works only as a bearer: the PeerQuery rows are expected to get 401.
        return credential == Credential::ServerBearer || credential == Credential::ServerQuery
            || credential == Credential::PeerBearer;
    case Access::Session:
        // Only a session sent as a bearer passes; the server token, and a session given in the
        // query, are both refused.
        return credential == Credential::SessionBearer;
    }
    // Only reached for a value outside the enum.
    return false;
}

} // namespace

class TestRouteSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestServer::Setup setup;
        // A known first admin password lets the test log in and obtain a user session.
        setup.editConfig = [](Json &document) { document["initial_admin_password"] = "sweep-admin-secret"; };
        m_ts = std::make_unique<TestServer>(setup);
        // Without a users service the Session rows would have no session to test with.
        QVERIFY(m_ts->server().usersService());
        // Sent through the bare client, so the login carries no server token.
        const HttpReply login = m_ts->client().postJson(
            "/api/auth/login", Json{{"username", "admin"}, {"password", "sweep-admin-secret"}});
        QCOMPARE(login.status, 200);
        // The session token is later sent as a bearer or as a query token, depending on the row.
        m_session = QByteArray::fromStdString(login.json()["token"].get<std::string>());
        QVERIFY(!m_session.isEmpty());

        // A peer paired by PIN.
        const Json pin = m_ts->get("/api/sync/pin").json();
        // Pairing is an open route, so the peer gets its own token without any credential.
        const HttpReply paired = m_ts->client().postJson(
            "/api/sync/pair", Json{{"pin", pin["pin"]}, {"device_id", "sweep-peer"}, {"device_name", "Sweep"}});
        QCOMPARE(paired.status, 200);
        m_peerToken = QByteArray::fromStdString(paired.json()["auth_token"].get<std::string>());
    }

    void cleanupTestCase() { m_ts.reset(); }

    void sweep_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("access");
        QTest::addColumn<int>("credential");
        for (const RouteRow &route : kRoutes)
            for (const auto &[credential, label] : kCredentials)
                QTest::addRow("%s %s, %s", route.method, route.path, label)
                    << QByteArray(route.method) << QByteArray(route.path) << int(route.access) << int(credential);
    }

    void sweep()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, access);
        QFETCH(int, credential);

        // Query credentials are appended to the path; header credentials go into headers.
        QByteArray target = path;
        HeaderList headers;
        const QByteArray serverToken = m_ts->token().toUtf8();
        switch (Credential(credential)) {
        case Credential::None: break;
        // A token that differs from the real one by a single trailing character.
        case Credential::WrongBearer: headers.append(authorization("Bearer " + serverToken + "x")); break;
        case Credential::LowerCaseBearer: headers.append(authorization("bearer " + serverToken)); break;
        // A 20-character prefix of the real token, so a match on a prefix alone would show up as a
        // pass.
        case Credential::WrongQuery: target += "?token=" + serverToken.left(20); break;
        case Credential::SessionBearer: headers.append(authorization("Bearer " + m_session)); break;
        case Credential::SessionQuery: target += "?token=" + m_session; break;
        case Credential::ServerBearer: headers.append(authorization("Bearer " + serverToken)); break;
        case Credential::ServerQuery: target += "?token=" + serverToken; break;
        case Credential::PeerBearer: headers.append(authorization("Bearer " + m_peerToken)); break;
        case Credential::PeerQuery: target += "?token=" + m_peerToken; break;
        }

        // /api/events is read only up to its status line, because its body never ends.
        const int status = path == "/api/events" ? streamStatus(target, headers) : send(method, target, headers).status;
        // 0 stands for no reply, from either helper.
        QVERIFY2(status != 0, "no reply");
        if (shouldPass(Access(access), Credential(credential)))
            QVERIFY2(status != 401, qPrintable(QStringLiteral("unexpected 401 (%1)").arg(status)));
        else
            QCOMPARE(status, 401);
    }

    // The 401 comes before the body is read: a huge announced body is never waited for.
    void refusedBeforeBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        for (const RouteRow &route : kRoutes)
            if (QByteArray(route.method) == "POST" && (route.access == Access::Token || route.access == Access::Peer))
                QTest::addRow("%s", route.path) << QByteArray(route.path);
    }

    void refusedBeforeBody()
    {
        QFETCH(QByteArray, path);
        TestHttpClient client = m_ts->client();
        QVERIFY(client.connectToServer());
        // No credential, an announced body of 100000000 bytes and a single byte actually sent: if
        // the server waited for the body, readReply would get no reply and the checks would fail.
        client.sendRaw("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100000000\r\n\r\n{");
        const std::optional<HttpReply> reply = client.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 401);
        // The refusal body must match exactly, not merely carry a 401 status.
        QCOMPARE(reply->body, QByteArray(R"({"error":"Unauthorized"})"));
    }

private:
    HttpReply send(const QByteArray &method, const QByteArray &target, const HeaderList &headers)
    {
        HeaderList all = headers;
        QByteArray body;
        // POST and PUT get an empty JSON object, so a route that needs a body fails on its
        // content, after the auth check, and not on its framing.
        if (method != "GET" && method != "DELETE") {
            all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            body = "{}";
        }
        return m_ts->client().request(method, target, all, body);
    }

    // The event stream never ends: only its status line is awaited.
    int streamStatus(const QByteArray &target, const HeaderList &headers)
    {
        // Uses its own connection, so the open stream is not left on the shared client.
        TestHttpClient client = m_ts->client();
        // A failed connect maps to 0, which sweep reports as no reply.
        if (!client.connectToServer())
            return 0;
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto &[name, value] : headers)
            request += name + ": " + value + "\r\n";
        client.sendRaw(request + "\r\n");
        QByteArray received;
        // Reads in at most 200 rounds of readAvailable(25) until the first line break arrives.
        for (int round = 0; round < 200 && !received.contains("\r\n"); ++round)
            received += client.readAvailable(25);
        // Closes the stream so the server does not keep pushing events to this test.
        client.close();
        // "HTTP/1.1 401 Unauthorized" splits on spaces into three parts, and part 1, "401", gives
        // 401.
        const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
        // Fewer than two parts, for example when nothing arrived, gives 0.
        return statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    }

    // Created in initTestCase and destroyed in cleanupTestCase.
    std::unique_ptr<TestServer> m_ts;
    // Token that pairing issued to the sweep-peer device.
    QByteArray m_peerToken;
    // Session token from the admin login.
    QByteArray m_session;
};

QTEST_GUILESS_MAIN(TestRouteSweep)
#include "test_route_sweep.moc"
