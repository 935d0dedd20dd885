// The users store on its own: first start, schema, accounts, sessions, groups, shares, comments,
// activity, and the older password form in an existing file.
#include "common/secrets.h"
#include "users_fixture.h"

#include <QCoro/QCoroTask>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace murvel;
using namespace murvel::test;
using namespace murvel::users;

namespace {

// serve = false gives a store without HTTP. The admin password defaults to kAdminPassword, and
// std::nullopt stands for a configuration that lacks the setting.
UsersFixture::Setup storeOnly(std::optional<QString> adminPassword = kAdminPassword)
{
    UsersFixture::Setup setup;
    setup.adminPassword = std::move(adminPassword);
    setup.serve = false;
    return setup;
}

// Reads the "id" of a returned row as a QString. It expects that field to be present and a string.
QString idOf(const Json &row)
{
    return qstr(row["id"].get<std::string>());
}

// Blocks on the coroutine with QCoro::waitFor so tests can call the async API in sequence. An
// empty optional means the credentials were refused.
std::optional<Json> authenticate(UsersService &users, const QString &name, const QString &password)
{
    return QCoro::waitFor(users.authenticate(name, password));
}

} // namespace

class TestUsersStore : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesAdministrator();
    void firstStartWithoutPasswordCreatesNobody_data();
    void firstStartWithoutPasswordCreatesNobody();
    void schemaAndPragmas();
    void samePasswordDifferentHashes();
    void authenticateRules();
    void hashingLeavesTheEventLoop();
    void storeGoneWhileHashing();
    void updateUserWithOnlyPassword();
    void sessionsAreStoredAsDigests();
    void sessionLifetime_data();
    void sessionLifetime();
    void deactivationEndsSessions();
    void deletingGroupRemovesMemberships();
    void deletingCommentRemovesNestedReplies();
    void canUserAccess_data();
    void canUserAccess();
    void sharedWithUserListsDirectThenGroupShares();
    void activityDetailsDecoded();
    void legacyPasswordUpgradedAtLogin();
    void existingFileKeepsWorking();
    void closedStoreRefusesWork();
};

// The first open seeds exactly one account, with timestamps taken from the fixture's clock. The
// listing must not expose the password hash or salt.
void TestUsersStore::firstStartCreatesAdministrator()
{
    UsersFixture f(storeOnly());
    const Json users = f.service().listUsers(true);
    QCOMPARE(users.size(), size_t(1));
    QCOMPARE(users[0]["username"], "admin");
    QCOMPARE(users[0]["display_name"], "Administrator");
    QCOMPARE(users[0]["role"], "admin");
    QCOMPARE(users[0]["active"], 1);
    QCOMPARE(users[0]["created_at"], sstr(isoUtc(f.now())));
    QVERIFY(users[0]["last_login"].is_null());
    QVERIFY(!users[0].contains("password_hash") && !users[0].contains("salt"));
    QVERIFY(authenticate(f.service(), QStringLiteral("admin"), kAdminPassword));

    // A later start with another password changes nothing.
    f.reopen(QStringLiteral("other"));
    QCOMPARE(f.service().listUsers(true).size(), size_t(1));
    QVERIFY(authenticate(f.service(), QStringLiteral("admin"), kAdminPassword));
    QVERIFY(!authenticate(f.service(), QStringLiteral("admin"), QStringLiteral("other")));
}

// Three ways of having no usable password: the setting is absent, empty, or only blanks. All must
// create nobody.
void TestUsersStore::firstStartWithoutPasswordCreatesNobody_data()
{
    QTest::addColumn<std::optional<QString>>("password");
    QTest::newRow("not set") << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>(QString());
    QTest::newRow("blanks") << std::optional<QString>(QStringLiteral("   "));
}

void TestUsersStore::firstStartWithoutPasswordCreatesNobody()
{
    QFETCH(std::optional<QString>, password);
    UsersFixture f(storeOnly(password));
    QCOMPARE(f.service().listUsers(true).size(), size_t(0));
    // Exactly one console line, naming both the setting and the configuration file where it goes.
    QCOMPARE(f.console().size(), 1);
    QVERIFY(f.console()[0].contains(QLatin1String("\"initial_admin_password\"")));
    QVERIFY(f.console()[0].contains(QLatin1String("murvelbox_config.json")));

    // The first start that has the setting creates the administrator; blanks around it are dropped
    // because login trims what it is given.
    f.reopen(QStringLiteral("  s3cret  "));
    QCOMPARE(f.service().listUsers(true).size(), size_t(1));
    QVERIFY(authenticate(f.service(), QStringLiteral("admin"), QStringLiteral("s3cret")));
}

void TestUsersStore::schemaAndPragmas()
{
    UsersFixture f(storeOnly());
    // The store's connection must run in WAL journal mode.
    const Json mode = f.query(QStringLiteral("PRAGMA journal_mode"));
    QCOMPARE(mode[0]["journal_mode"], "wal");
    // Ordering by rowid lists objects in creation order. The expected list therefore checks both
    // which tables and indexes exist and the order in which they are created. SQLite's own sqlite_
    // objects are excluded.
    const Json objects = f.query(QStringLiteral(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    QStringList names;
    for (const Json &o : objects)
        names << qstr(o["name"].get<std::string>());
    QCOMPARE(names, QStringList({"users", "groups", "group_members", "shares", "comments",
                                 "activity_log", "sessions", "idx_shares_entity",
                                 "idx_comments_entity", "idx_activity_created", "idx_activity_user",
                                 "idx_sessions_user"}));
    // Foreign keys are enforced on the store's connection.
    QVERIFY_THROWS_EXCEPTION(std::exception, f.service().addGroupMember(QStringLiteral("no-group"),
                                                                        QStringLiteral("no-user")));
}

void TestUsersStore::samePasswordDifferentHashes()
{
    // The same password for two accounts must still give different salts and hashes. Stored hashes
    // use the "pbkdf2_sha256$1000$" prefix, and salts are 32 characters.
    UsersFixture f(storeOnly());
    f.addUser(QStringLiteral("ann"), QStringLiteral("same"), QStringLiteral("viewer"));
    f.addUser(QStringLiteral("bob"), QStringLiteral("same"), QStringLiteral("viewer"));
    const Json rows = f.query(QStringLiteral(
        "SELECT password_hash, salt FROM users WHERE username IN ('ann', 'bob')"));
    QCOMPARE(rows.size(), size_t(2));
    QVERIFY(rows[0]["salt"] != rows[1]["salt"]);
    QVERIFY(rows[0]["password_hash"] != rows[1]["password_hash"]);
    QVERIFY(qstr(rows[0]["password_hash"].get<std::string>()).startsWith("pbkdf2_sha256$1000$"));
    QCOMPARE(rows[0]["salt"].get<std::string>().size(), size_t(32));
}

// Passwords are case-sensitive, and unknown names are refused. After 60 seconds on the fixture
// clock, last_login equals the new now. A deactivated user can no longer sign in, and deactivating
// an unknown id returns false.
void TestUsersStore::authenticateRules()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    QVERIFY(!authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("PW")));
    QVERIFY(!authenticate(f.service(), QStringLiteral("nobody"), QStringLiteral("pw")));
    f.advance(60);
    const std::optional<Json> user = authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("pw"));
    QVERIFY(user);
    QCOMPARE((*user)["last_login"], sstr(isoUtc(f.now())));
    QVERIFY(f.service().deactivateUser(ann));
    QVERIFY(!authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("pw")));
    QVERIFY(!f.service().deactivateUser(QStringLiteral("missing")));
}

void TestUsersStore::hashingLeavesTheEventLoop()
{
    // A pool of one thread, handed to the service as its hashing pool.
    QTemporaryDir dir;
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    UsersOptions options;
    options.passwordIterations = kTestIterations;
    options.hashPool = &pool;
    UsersService users(dir.filePath(QStringLiteral("users.db")), kAdminPassword, options);
    users.open();

    // Hold the hashing thread, so a hash computed on the loop would show by finishing anyway.
    QSemaphore started, gate;
    pool.start([&started, &gate] {
        started.release();
        gate.acquire();
    });
    // Waiting here guarantees that the blocker already holds the pool's only thread before any
    // hashing is requested.
    started.acquire();
    QCoro::Task<Json> creating = users.createUser(std::nullopt, QStringLiteral("pw"),
                                                  QStringLiteral("viewer"), QStringLiteral("ann"));
    // Hashing for the new account is queued behind the blocker, so the task cannot have finished
    // yet.
    QVERIFY(!creating.isReady());
    QCoro::Task<std::optional<Json>> signingIn = users.authenticate(QStringLiteral("admin"), kAdminPassword);
    QVERIFY(!signingIn.isReady());
    // Freeing the thread lets the queued hashes run. waitFor then spins the event loop until each
    // task completes.
    gate.release();
    QCOMPARE(QCoro::waitFor(creating)["username"], "ann");
    QCOMPARE(QCoro::waitFor(signingIn).value()["username"], "admin");
}

// The service is destroyed while the sign-in hash is still pending. The task must still finish,
// and its result must be empty.
void TestUsersStore::storeGoneWhileHashing()
{
    QTemporaryDir dir;
    UsersOptions options;
    options.passwordIterations = kTestIterations;
    auto users = std::make_unique<UsersService>(dir.filePath(QStringLiteral("users.db")), kAdminPassword,
                                                options);
    users->open();
    QCoro::Task<std::optional<Json>> signingIn = users->authenticate(QStringLiteral("admin"), kAdminPassword);
    users.reset();
    QVERIFY(!QCoro::waitFor(signingIn));
}

// Changing only the password must rewrite exactly password_hash and salt. For an unknown id,
// updateUser yields an empty optional.
void TestUsersStore::updateUserWithOnlyPassword()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("old"), QStringLiteral("editor"));
    const QString sql = QStringLiteral("SELECT * FROM users WHERE id = ?");
    const Json before = f.query(sql, {ann})[0];
    const std::optional<Json> updated = QCoro::waitFor(
        f.service().updateUser(ann, std::nullopt, QStringLiteral("new"), std::nullopt));
    QVERIFY(updated);
    const Json after = f.query(sql, {ann})[0];
    // A column must differ after the update exactly when it is one of the two secret columns, no
    // more and no fewer.
    for (const auto &[key, value] : before.items()) {
        const bool secret = key == "password_hash" || key == "salt";
        QVERIFY2((after[key] != value) == secret, key.c_str());
    }
    QVERIFY(authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("new")));
    QVERIFY(!QCoro::waitFor(f.service().updateUser(QStringLiteral("missing"), QStringLiteral("x"),
                                                   std::nullopt, std::nullopt)));
}

// The token handed out is 64 lowercase hex characters. The table keeps only its SHA-256 hex, with
// an expiry 30 days after creation.
void TestUsersStore::sessionsAreStoredAsDigests()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const QString token = f.service().createSession(ann);
    QCOMPARE(token.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    const Json rows = f.query(QStringLiteral("SELECT * FROM sessions"));
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0]["token"], sstr(sha256Hex(token.toUtf8())));
    QCOMPARE(rows[0]["created_at"], sstr(isoUtc(f.now())));
    QCOMPARE(rows[0]["expires_at"], sstr(isoUtc(f.now().addDays(30))));
    QCOMPARE(f.service().validateSession(token).value()["id"], sstr(ann));
    // What the table holds does not open a session.
    QVERIFY(!f.service().validateSession(sha256Hex(token.toUtf8())));
}

// Boundary rows: exactly 30 days is still valid, and one second more is not.
void TestUsersStore::sessionLifetime_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("valid");
    QTest::newRow("day 29") << qint64(29 * 86400) << true;
    QTest::newRow("exactly 30 days") << qint64(30 * 86400) << true;
    QTest::newRow("30 days and a second") << qint64(30 * 86400 + 1) << false;
    QTest::newRow("day 31") << qint64(31 * 86400) << false;
}

void TestUsersStore::sessionLifetime()
{
    QFETCH(qint64, after);
    QFETCH(bool, valid);
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const QString token = f.service().createSession(ann);
    f.advance(after);
    QCOMPARE(f.service().validateSession(token).has_value(), valid);
    // Validating an expired token also deletes its row, so the table is empty exactly when the
    // session is refused.
    QCOMPARE(f.query(QStringLiteral("SELECT token FROM sessions")).size(), size_t(valid ? 1 : 0));
}

// Two sessions for ann and one for bob. Deactivating ann ends both of hers and leaves bob's.
void TestUsersStore::deactivationEndsSessions()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const QString bob = f.addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const QString first = f.service().createSession(ann);
    const QString second = f.service().createSession(ann);
    const QString other = f.service().createSession(bob);
    QVERIFY(f.service().deactivateUser(ann));
    QVERIFY(!f.service().validateSession(first));
    QVERIFY(!f.service().validateSession(second));
    QVERIFY(f.service().validateSession(other));
    QCOMPARE(f.service().getUser(ann).value()["active"], 0);
    // listUsers(false) leaves out inactive accounts. From three users it returns two.
    QCOMPARE(f.service().listUsers(false).size(), size_t(2)); // admin and bob
}

void TestUsersStore::deletingGroupRemovesMemberships()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const Json group = f.service().createGroup(ann, std::nullopt, QStringLiteral("team"));
    // The member is added twice on purpose. The membership list must still hold one entry.
    f.service().addGroupMember(idOf(group), ann);
    f.service().addGroupMember(idOf(group), ann);
    QCOMPARE(f.service().getGroupMembers(idOf(group)).size(), size_t(1));
    QCOMPARE(f.service().getGroupsForUser(ann).size(), size_t(1));
    QVERIFY(f.service().deleteGroup(idOf(group)));
    // A second delete of the same group returns false. Afterwards no membership rows remain.
    QVERIFY(!f.service().deleteGroup(idOf(group)));
    QCOMPARE(f.query(QStringLiteral("SELECT * FROM group_members")).size(), size_t(0));
}

void TestUsersStore::deletingCommentRemovesNestedReplies()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("editor"));
    UsersService &s = f.service();
    const QString draft = QStringLiteral("IDEA.md"), type = QStringLiteral("draft");
    // Builds a chain top → reply → deeper, plus an unrelated top-level comment other.
    const Json top = s.addComment(QStringLiteral("top"), draft, type, std::nullopt, ann);
    const Json reply = s.addComment(QStringLiteral("reply"), draft, type, idOf(top), ann);
    const Json deeper = s.addComment(QStringLiteral("deeper"), draft, type, idOf(reply), ann);
    const Json other = s.addComment(QStringLiteral("other"), draft, type, std::nullopt, ann);

    // Threads list the top-level comments, each with only its direct replies. "deeper" shows under
    // getReplies(reply), not under the thread.
    const Json threads = s.getCommentThreads(type, draft);
    QCOMPARE(threads.size(), size_t(2));
    QCOMPARE(threads[0]["content"], "top");
    QCOMPARE(threads[0]["username"], "ann");
    QCOMPARE(threads[0]["replies"].size(), size_t(1));
    QCOMPARE(threads[0]["replies"][0]["content"], "reply");
    QCOMPARE(threads[1]["replies"].size(), size_t(0));
    QCOMPARE(s.getReplies(idOf(reply)).size(), size_t(1));

    // Deleting the top comment removes its whole chain, including the grandchild, and leaves the
    // unrelated thread intact.
    QVERIFY(s.deleteComment(idOf(top)));
    QVERIFY(!s.getComment(idOf(reply)));
    QVERIFY(!s.getComment(idOf(deeper)));
    QVERIFY(s.getComment(idOf(other)));
    QVERIFY(!s.deleteComment(idOf(top)));
}

// Admins and editors may access without any share. A viewer needs a comment or edit share, direct
// or through a group. A view share or an unknown permission is not enough, and an inactive account
// is refused even with an edit share.
void TestUsersStore::canUserAccess_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("directPermission"); // empty: no direct share
    QTest::addColumn<QString>("groupPermission");  // empty: no group share
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("admin without share") << "admin" << "" << "" << true << true;
    QTest::newRow("editor without share") << "editor" << "" << "" << true << true;
    QTest::newRow("viewer without share") << "viewer" << "" << "" << true << false;
    QTest::newRow("viewer, direct view") << "viewer" << "view" << "" << true << false;
    QTest::newRow("viewer, direct comment") << "viewer" << "comment" << "" << true << true;
    QTest::newRow("viewer, direct edit") << "viewer" << "edit" << "" << true << true;
    QTest::newRow("viewer, group view") << "viewer" << "" << "view" << true << false;
    QTest::newRow("viewer, group comment") << "viewer" << "" << "comment" << true << true;
    QTest::newRow("viewer, group edit") << "viewer" << "" << "edit" << true << true;
    QTest::newRow("viewer, unknown permission") << "viewer" << "own" << "" << true << false;
    QTest::newRow("inactive editor") << "editor" << "" << "" << false << false;
    QTest::newRow("inactive viewer with edit") << "viewer" << "edit" << "" << false << false;
}

void TestUsersStore::canUserAccess()
{
    QFETCH(QString, role);
    QFETCH(QString, directPermission);
    QFETCH(QString, groupPermission);
    QFETCH(bool, active);
    QFETCH(bool, allowed);
    UsersFixture f(storeOnly());
    UsersService &s = f.service();
    const QString admin = idOf(s.getUserByUsername(QStringLiteral("admin")).value());
    const QString user = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), role);
    const QString draft = QStringLiteral("IDEA.md"), type = QStringLiteral("draft");
    // Shares of other entities never count.
    s.shareEntity(QStringLiteral("OTHER.md"), type, QStringLiteral("edit"), admin, std::nullopt, user);
    s.shareEntity(draft, QStringLiteral("package"), QStringLiteral("edit"), admin, std::nullopt, user);
    if (!directPermission.isEmpty())
        s.shareEntity(draft, type, directPermission, admin, std::nullopt, user);
    if (!groupPermission.isEmpty()) {
        const QString group = idOf(s.createGroup(admin, std::nullopt, QStringLiteral("team")));
        s.addGroupMember(group, user);
        s.shareEntity(draft, type, groupPermission, admin, group, std::nullopt);
    }
    if (!active)
        s.deactivateUser(user);
    QCOMPARE(s.canUserAccess(draft, type, user), allowed);
}

// Each share is made one second after the previous one, so their created_at order is fixed. The
// expected list puts the direct shares first, newest first, then the group shares, newest first.
void TestUsersStore::sharedWithUserListsDirectThenGroupShares()
{
    UsersFixture f(storeOnly());
    UsersService &s = f.service();
    const QString admin = idOf(s.getUserByUsername(QStringLiteral("admin")).value());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("viewer"));
    const QString beta = idOf(s.createGroup(admin, std::nullopt, QStringLiteral("beta")));
    const QString alpha = idOf(s.createGroup(admin, std::nullopt, QStringLiteral("alpha")));
    s.addGroupMember(beta, ann);
    s.addGroupMember(alpha, ann);
    const QString type = QStringLiteral("draft");
    auto share = [&](const char *entity, std::optional<QString> group, std::optional<QString> user) {
        f.advance(1);
        return idOf(s.shareEntity(QLatin1String(entity), type, QStringLiteral("view"), admin, group, user));
    };
    const QString d1 = share("D1.md", std::nullopt, ann);
    const QString b1 = share("B1.md", beta, std::nullopt);
    const QString a1 = share("A1.md", alpha, std::nullopt);
    const QString d2 = share("D2.md", std::nullopt, ann);
    const QString a2 = share("A2.md", alpha, std::nullopt);
    // A share that names neither a user nor a group is rejected with std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             s.shareEntity(QStringLiteral("X.md"), type, QStringLiteral("view"), admin,
                                           std::nullopt, std::nullopt));

    QStringList order;
    for (const Json &row : s.getSharedWithUser(ann)) {
        order << idOf(row);
        QCOMPARE(row["shared_by_username"], "admin");
    }
    QCOMPARE(order, QStringList({d2, d1, a2, a1, b1}));

    // A group share reports the group's name, and its shared_with_username is null. A second
    // unshare of the same id returns false.
    const Json forEntity = s.getSharesForEntity(type, QStringLiteral("A1.md"));
    QCOMPARE(forEntity.size(), size_t(1));
    QCOMPARE(forEntity[0]["shared_with_group_name"], "alpha");
    QVERIFY(forEntity[0]["shared_with_username"].is_null());
    QVERIFY(s.unshare(a1));
    QVERIFY(!s.unshare(a1));
}

// Three entries, one second apart: a login with details, a delete without details, and a row
// inserted by hand with details that are not valid JSON. The newest comes first.
void TestUsersStore::activityDetailsDecoded()
{
    UsersFixture f(storeOnly());
    UsersService &s = f.service();
    const QString admin = idOf(s.getUserByUsername(QStringLiteral("admin")).value());
    s.logActivity(QStringLiteral("login"), admin, std::nullopt, std::nullopt, Json{{"username", "admin"}});
    f.advance(1);
    s.logActivity(QStringLiteral("delete"), admin, QStringLiteral("user"), QStringLiteral("u1"));
    f.advance(1);
    f.query(QStringLiteral("INSERT INTO activity_log (user_id, action, details, created_at) "
                           "VALUES (?, 'odd', 'not json {', ?)"),
            {admin, isoUtc(f.now())});

    const Json recent = s.getRecentActivity(50, 0);
    QCOMPARE(recent.size(), size_t(3));
    // Details that fail to parse come back as the raw string, and missing details come back as
    // null.
    QCOMPARE(recent[0]["details"], "not json {");
    QVERIFY(recent[1]["details"].is_null());
    QCOMPARE(recent[1]["entity_id"], "u1");
    QCOMPARE(recent[2]["details"], (Json{{"username", "admin"}}));
    QCOMPARE(recent[2]["username"], "admin");
    QCOMPARE(recent[2]["display_name"], "Administrator");
    // A limit of 1 and an offset of 1 skip the newest entry and return the delete.
    QCOMPARE(s.getRecentActivity(1, 1)[0]["action"], "delete");
    QCOMPARE(s.getActivityForEntity(QStringLiteral("user"), QStringLiteral("u1"), 50, 0).size(), size_t(1));
    QCOMPARE(s.getActivityForUser(admin, 50, 0).size(), size_t(3));
    // An unknown user id gives an empty list rather than an error.
    QCOMPARE(s.getActivityForUser(QStringLiteral("nobody"), 50, 0).size(), size_t(0));
}

// Writes the older password form by hand: the SHA-256 hex of salt + ":" + password. A wrong
// password must leave it as it is. The right one signs in and rewrites the row into the pbkdf2
// form with a new salt, after which the same password still works.
void TestUsersStore::legacyPasswordUpgradedAtLogin()
{
    UsersFixture f(storeOnly());
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("x"), QStringLiteral("viewer"));
    const QString salt = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString legacy = sha256Hex((salt + QStringLiteral(":old pass")).toUtf8());
    f.query(QStringLiteral("UPDATE users SET password_hash = ?, salt = ? WHERE id = ?"), {legacy, salt, ann});

    QVERIFY(!authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("wrong")));
    QCOMPARE(f.query(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {ann})[0]["password_hash"],
             sstr(legacy));
    QVERIFY(authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("old pass")));
    const Json row = f.query(QStringLiteral("SELECT password_hash, salt FROM users WHERE id = ?"), {ann})[0];
    QVERIFY(qstr(row["password_hash"].get<std::string>()).startsWith("pbkdf2_sha256$1000$"));
    QVERIFY(row["salt"] != sstr(salt));
    QVERIFY(authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("old pass")));
    QVERIFY(!authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("wrong")));
}

// Users, groups, comments and a live session written before reopening must all survive. The admin
// already exists, so the "ignored" password changes nothing, and the store holds two users: admin
// and ann.
void TestUsersStore::existingFileKeepsWorking()
{
    UsersFixture f(storeOnly());
    UsersService &s = f.service();
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("editor"));
    const QString group = idOf(s.createGroup(ann, QStringLiteral("d"), QStringLiteral("team")));
    s.addComment(QStringLiteral("hello"), QStringLiteral("IDEA.md"), QStringLiteral("draft"), std::nullopt, ann);
    const QString token = s.createSession(ann);
    f.reopen(QStringLiteral("ignored"));
    QCOMPARE(f.service().listUsers(true).size(), size_t(2));
    QCOMPARE(f.service().getGroup(group).value()["description"], "d");
    QCOMPARE(f.service().getCommentsForEntity(QStringLiteral("draft"), QStringLiteral("IDEA.md")).size(),
             size_t(1));
    QVERIFY(f.service().validateSession(token));
    QVERIFY(authenticate(f.service(), QStringLiteral("ann"), QStringLiteral("pw")));
}

// After close(), both reads and session checks throw std::runtime_error.
void TestUsersStore::closedStoreRefusesWork()
{
    UsersFixture f(storeOnly());
    f.service().close();
    QVERIFY(!f.service().isOpen());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.service().listUsers(true));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, f.service().validateSession(QStringLiteral("x")));
}

QTEST_GUILESS_MAIN(TestUsersStore)
#include "test_users_store.moc"
