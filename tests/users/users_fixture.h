#pragma once
// A users store in a temporary folder with a settable clock, its routes mounted on a bare router
// and HTTP server on 127.0.0.1, and shortcuts for signing in and calling the routes.
#include "http/http_server.h"
#include "support/test_http_client.h"
#include "users/users_service.h"

#include <QTemporaryDir>

#include <memory>

namespace murvel::test {

// Cheap hashing keeps the tests quick; the production count is exercised by the bench.
inline constexpr int kTestIterations = 1000;
inline const QString kAdminPassword = QStringLiteral("admin-secret");

// Signed-in users of each role and one object of each kind, for the route tests.
struct UsersWorld
{
    QString adminId, editorId, viewerId, targetId;
    QString adminToken, editorToken, viewerToken;
    QString groupId;   // "team", made by the admin
    QString shareId;   // "IDEA.md" shared by the editor with the viewer, permission "comment"
    QString commentId; // the editor's comment on "IDEA.md"

    // Replaces {admin}, {editor}, {viewer}, {target}, {group}, {share} and {comment} by their ids.
    QString fill(QString text) const;
};

class UsersFixture
{
public:
    struct Setup
    {
        std::optional<QString> adminPassword = kAdminPassword;
        users::ThrottleSettings throttle;
        bool serve = true;
    };

    UsersFixture();
    explicit UsersFixture(Setup setup);
    ~UsersFixture();
    UsersFixture(const UsersFixture &) = delete;
    UsersFixture &operator=(const UsersFixture &) = delete;

    users::UsersService &service() { return *m_service; }
    QString dbPath() const { return m_dir.filePath(QStringLiteral("users.db")); }
    const QStringList &console() const { return m_console; }

    // The clock the store sees; starts at a fixed moment.
    QDateTime now() const { return *m_now; }
    void advance(qint64 seconds) { *m_now = m_now->addSecs(seconds); }

    // Closes and reopens the store over the same file.
    void reopen(std::optional<QString> adminPassword = std::nullopt);

    // HTTP. `token` empty sends no Authorization header; otherwise "Bearer " + token.
    HttpReply call(const QByteArray &method, const QString &target, const QString &token = {},
                   const std::optional<Json> &body = std::nullopt);
    HttpReply callRaw(const QByteArray &method, const QString &target, const QString &token,
                      const QByteArray &body);
    // A session token, or an empty text when the login fails.
    QString login(const QString &username, const QString &password);
    QString adminToken() { return login(QStringLiteral("admin"), kAdminPassword); }
    // Creates a user through the store; returns its id.
    QString addUser(const QString &username, const QString &password, const QString &role);

    // Builds the world through the store; the users sign in over HTTP.
    UsersWorld populate();

    // A direct look at the database file, beside the store's own connection.
    Json query(const QString &sql, const QStringList &args = {});

private:
    void start(std::optional<QString> adminPassword);

    Setup m_setup;
    QTemporaryDir m_dir;
    std::shared_ptr<QDateTime> m_now;
    QStringList m_console;
    std::unique_ptr<users::UsersService> m_service;
    std::unique_ptr<http::Router> m_router;
    std::unique_ptr<http::HttpServer> m_server;
    std::unique_ptr<TestHttpClient> m_client;
};

} // namespace murvel::test
