// The users routes inside the full server: routed after the sync routes, signed in with a session
// token (the server token alone is not a session), and the administrator from the configuration.
#include "support/test_server.h"
#include "users/users_service.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

TestServer::Setup withAdminPassword(const char *password)
{
    TestServer::Setup setup;
    setup.editConfig = [password](Json &document) { document["initial_admin_password"] = password; };
    return setup;
}

} // namespace

class TestUsersInServer : public QObject
{
    Q_OBJECT

private slots:
    void adminSignsInAndListsUsers()
    {
        TestServer ts(withAdminPassword("first-start-secret"));
        QVERIFY(ts.console().contains(QStringLiteral("  [OK] Users service")));

        const HttpReply login = ts.client().postJson(
            "/api/auth/login", Json{{"username", " admin "}, {"password", "first-start-secret"}});
        QCOMPARE(login.status, 200);
        const QByteArray session = QByteArray::fromStdString(login.json()["token"].get<std::string>());
        QCOMPARE(session.size(), 64);

        const HttpReply users = ts.client().get("/api/users", {{"Authorization", "Bearer " + session}});
        QCOMPARE(users.status, 200);
        QVERIFY2(users.body.contains("\"admin\""), users.body.constData());

        // The server token opens the API routes but is not a user session.
        QCOMPARE(ts.get("/api/users").status, 401);
        // The routes after the users block are still reached.
        QCOMPARE(ts.get("/api/tools/bundled").status, 200);
    }

    void noAdministratorWithoutPassword()
    {
        TestServer ts;
        QVERIFY(ts.server().usersService());
        const QString all = ts.console().join('\n');
        QVERIFY2(all.contains("initial_admin_password"), qPrintable(all));
        const HttpReply login = ts.client().postJson("/api/auth/login", Json{{"username", "admin"}, {"password", ""}});
        QVERIFY(login.status == 400 || login.status == 401);
    }

    void storeClosedAtStop()
    {
        TestServer ts(withAdminPassword("pw"));
        users::UsersService *service = ts.server().usersService();
        QVERIFY(service->isOpen());
        QCoro::waitFor(ts.server().stop());
        QVERIFY(!service->isOpen());
    }
};

QTEST_GUILESS_MAIN(TestUsersInServer)
#include "test_users_in_server.moc"
