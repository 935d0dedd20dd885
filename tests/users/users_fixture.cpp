/*
 * Opens a users store over a database file in a temporary folder, with a clock that reads a
 * shared, settable time and with the store's console output captured into a list. Unless the setup
 * turns serving off, the constructor then mounts the user routes on a router, serves them on a
 * free loopback port and points a test client at it. The call helpers go through that client, so
 * they need serving on. populate writes straight to the store and signs in over HTTP only when a
 * server exists.
 */
#include "users_fixture.h"

#include "common/console.h"
#include "common/sql_rows.h"
#include "users/users_routes.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QCoro/QCoroTask>

namespace murvel::test {
// Delegates with a default Setup: the standard admin password, default throttle and routes served.
UsersFixture::UsersFixture() : UsersFixture(Setup{}) {}

UsersFixture::UsersFixture(Setup setup)
    : m_setup(std::move(setup)),
      m_now(std::make_shared<QDateTime>(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)))
{
    // The store must exist before the routes, which are built from m_service.
    start(m_setup.adminPassword);
    if (!m_setup.serve)
        return;
    m_router = std::make_unique<http::Router>();
    users::addRoutes(*m_router,
                     users::buildUsersRoutes(*m_service, users::sessionLookupFor(*m_service)));
    m_server = std::make_unique<http::HttpServer>(users::routerHandler(*m_router));
    // Port 0 lets the system choose a free port, which serverPort then reports to the client.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(m_server->errorString()));
    m_client = std::make_unique<TestHttpClient>(m_server->serverPort());
}

UsersFixture::~UsersFixture()
{
    // The client goes first, then the server, then the store, so nothing can still route a request
    // into a destroyed store.
    m_client.reset();
    m_server.reset();
    m_service.reset();
}

void UsersFixture::start(std::optional<QString> adminPassword)
{
    users::UsersOptions options;
    options.passwordIterations = kTestIterations;
    options.loginThrottle = m_setup.throttle;
    // The lambda copies the shared pointer, not the time, so advance changes what the store reads,
    // including after reopen.
    std::shared_ptr<QDateTime> now = m_now;
    options.clock = [now] { return *now; };
    m_service = std::make_unique<users::UsersService>(dbPath(), adminPassword, options);
    QStringList *console = &m_console;
    // The previous sink is restored on both success and exception, so later output never lands in
    // this fixture's list.
    const ConsoleSink previous = setConsoleSink([console](const QString &line) { console->append(line); });
    try {
        m_service->open();
    } catch (...) {
        setConsoleSink(previous);
        throw;
    }
    setConsoleSink(previous);
}

void UsersFixture::reopen(std::optional<QString> adminPassword)
{
    // The routes hold a guarded pointer to the store, so a new object means new routes.
    Q_ASSERT(!m_server);
    // The old store is destroyed before the new one opens the same file.
    m_service.reset();
    start(adminPassword);
}

HttpReply UsersFixture::callRaw(const QByteArray &method, const QString &target,
                                const QString &token, const QByteArray &body)
{
    HeaderList headers;
    // An empty token sends no Authorization header at all.
    if (!token.isEmpty())
        headers << qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8());
    if (!body.isEmpty())
        headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    return m_client->request(method, target.toUtf8(), headers, body);
}

HttpReply UsersFixture::call(const QByteArray &method, const QString &target, const QString &token,
                             const std::optional<Json> &body)
{
    // A missing body becomes empty bytes, which callRaw sends without a Content-Type header.
    return callRaw(method, target, token, body ? jsonBytes(*body) : QByteArray());
}

QString UsersFixture::login(const QString &username, const QString &password)
{
    const Json body = {{"username", sstr(username)}, {"password", sstr(password)}};
    const HttpReply reply = call("POST", QStringLiteral("/api/auth/login"), {}, body);
    // A refused login yields an empty string instead of failing, so tests can assert on refusals.
    if (reply.status != 200)
        return {};
    return qstr(reply.json()["token"].get<std::string>());
}

QString UsersFixture::addUser(const QString &username, const QString &password, const QString &role)
{
    // waitFor runs the createUser task to completion before the id is read from the returned user.
    const Json user = QCoro::waitFor(m_service->createUser(std::nullopt, password, role, username));
    return qstr(user["id"].get<std::string>());
}

QString UsersWorld::fill(QString text) const
{
    const QList<QPair<QString, QString>> names{
        {QStringLiteral("{admin}"), adminId},   {QStringLiteral("{editor}"), editorId},
        {QStringLiteral("{viewer}"), viewerId}, {QStringLiteral("{target}"), targetId},
        {QStringLiteral("{group}"), groupId},   {QStringLiteral("{share}"), shareId},
        {QStringLiteral("{comment}"), commentId},
    };
    // Every occurrence is replaced; an unset id erases its placeholder, so "/api/users/{target}"
    // becomes "/api/users/".
    for (const auto &[name, value] : names)
        text.replace(name, value);
    return text;
}

UsersWorld UsersFixture::populate()
{
    UsersWorld w;
    users::UsersService &s = *m_service;
    // value() throws if no user named admin exists.
    w.adminId = qstr(s.getUserByUsername(QStringLiteral("admin")).value()["id"].get<std::string>());
    w.editorId = addUser(QStringLiteral("ed"), QStringLiteral("ed-pass"), QStringLiteral("editor"));
    w.viewerId = addUser(QStringLiteral("vi"), QStringLiteral("vi-pass"), QStringLiteral("viewer"));
    w.targetId = addUser(QStringLiteral("tg"), QStringLiteral("tg-pass"), QStringLiteral("viewer"));
    w.groupId = qstr(s.createGroup(w.adminId, std::nullopt, QStringLiteral("team"))["id"].get<std::string>());
    w.shareId = qstr(s.shareEntity(QStringLiteral("IDEA.md"), QStringLiteral("draft"),
                                   QStringLiteral("comment"), w.editorId, std::nullopt, w.viewerId)["id"]
                         .get<std::string>());
    w.commentId = qstr(s.addComment(QStringLiteral("first"), QStringLiteral("IDEA.md"),
                                    QStringLiteral("draft"), std::nullopt, w.editorId)["id"]
                           .get<std::string>());
    // Tokens stay empty without a server, because login needs the HTTP client.
    if (m_server) {
        w.adminToken = adminToken();
        w.editorToken = login(QStringLiteral("ed"), QStringLiteral("ed-pass"));
        w.viewerToken = login(QStringLiteral("vi"), QStringLiteral("vi-pass"));
    }
    return w;
}

Json UsersFixture::query(const QString &sql, const QStringList &args)
{
    // A second read-write connection to the same file, so writes made here are seen by the store.
    SQLite::Database db(dbPath().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement statement(db, sql.toStdString());
    // SQLite numbers parameters from 1, so args[0] fills the first placeholder.
    for (int i = 0; i < args.size(); ++i)
        bindText(statement, i + 1, args[i]);
    // Statements with no result columns, such as UPDATE, are executed and return an empty array.
    if (statement.getColumnCount() == 0) {
        statement.exec();
        return Json::array();
    }
    return allRows(statement);
}

} // namespace murvel::test
