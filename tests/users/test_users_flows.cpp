// Whole journeys over HTTP: signing in, sessions ending, sharing, threads, the activity log, the
// older password form and the login throttle.
#include "common/secrets.h"
#include "users_fixture.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// Body that /api/auth/login reads. Both fields are sent as given, so whitespace tests pass it
// untouched.
Json loginBody(const QString &username, const QString &password)
{
    return Json{{"username", sstr(username)}, {"password", sstr(password)}};
}

// Reads the string "id" of a returned row as a QString, used to build follow-up paths.
QString idOf(const Json &row)
{
    return qstr(row["id"].get<std::string>());
}

} // namespace

class TestUsersFlows : public QObject
{
    Q_OBJECT

private slots:
    void loginTrimsAndReportsLastLogin();
    void deactivationEndsSessions();
    void sessionExpires();
    void sharePermissions_data();
    void sharePermissions();
    void sharesListedForCallerOrEntity();
    void groupWithSharesIsNotDeleted();
    void nestedCommentsDeletedWithTheirThread();
    void activityEntries_data();
    void activityEntries();
    void activityPaging();
    void legacyPasswordUpgradedAtLogin();
    void throttlePerUsername();
    void throttlePerAddressAndName();
    void replyStaysInItsParentsThread();
    void passwordsTrimmedOnEveryRoute();
    void passwordChangeEndsOtherSessions();
    void logoutEndsThePresentedSession();
    void lastAdministratorIsKept();
    void usersListAndRoleChange();
    void closedStoreIsReported();
    void usernamesIgnoreCaseAndRefuseOddNames();
};

// Login must trim whitespace and tabs from both fields. It records last_login at the fixture clock
// after the one-hour advance, and the GET on the user returns the same stored value.
void TestUsersFlows::loginTrimsAndReportsLastLogin()
{
    UsersFixture f;
    f.addUser(QStringLiteral("vi"), QStringLiteral("vi-pass"), QStringLiteral("viewer"));
    f.advance(3600);
    const HttpReply reply = f.call("POST", QStringLiteral("/api/auth/login"), {},
                                   loginBody(QStringLiteral("  vi\t"), QStringLiteral(" vi-pass ")));
    QCOMPARE(reply.status, 200);
    const Json body = reply.json();
    const QString token = qstr(body["token"].get<std::string>());
    // The session token is exactly 64 lower-case hex characters.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    QCOMPARE(body["user"]["username"], "vi");
    QCOMPARE(body["user"]["last_login"], sstr(users::isoUtc(f.now())));
    // The stored password hash never appears in the user object.
    QVERIFY(!body["user"].contains("password_hash"));
    const HttpReply me = f.call("GET", QStringLiteral("/api/users/") + idOf(body["user"]), token);
    QCOMPARE(me.status, 200);
    QCOMPARE(me.json()["last_login"], body["user"]["last_login"]);
}

void TestUsersFlows::deactivationEndsSessions()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), w.viewerToken).status, 200);
    // DELETE on a user deactivates the account and ends its sessions, so the viewer's token fails
    // right after.
    const HttpReply reply = f.call("DELETE", QStringLiteral("/api/users/") + w.viewerId, w.adminToken);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), (Json{{"status", "deactivated"}, {"id", sstr(w.viewerId)}}));
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), w.viewerToken).status, 401);
    const HttpReply again = f.call("POST", QStringLiteral("/api/auth/login"), {},
                                   loginBody(QStringLiteral("vi"), QStringLiteral("vi-pass")));
    QCOMPARE(again.status, 401);
    // A deactivated account gets the same message as a wrong password.
    QCOMPARE(again.json()["error"], "Invalid username or password");
    // Still readable by id and in the full list, gone from the active one.
    QCOMPARE(f.call("GET", QStringLiteral("/api/users/") + w.viewerId, w.adminToken).json()["active"], 0);
    auto names = [&](const QString &target) {
        QStringList list;
        const Json reply = f.call("GET", target, w.adminToken).json();
        for (const Json &u : reply["users"])
            list << qstr(u["username"].get<std::string>());
        return list;
    };
    // The default list leaves out inactive users. Names are expected in username order.
    QCOMPARE(names(QStringLiteral("/api/users")), QStringList({"admin", "ed", "tg"}));
    QCOMPARE(names(QStringLiteral("/api/users?include_inactive=true")),
             QStringList({"admin", "ed", "tg", "vi"}));
    // Only the literal "true" includes inactive users; "1" is treated as absent.
    QCOMPARE(names(QStringLiteral("/api/users?include_inactive=1")), QStringList({"admin", "ed", "tg"}));
}

// Sessions last 30 days from login. 29 days plus 86401 seconds is 30 days and 1 second, so the
// second call is late.
void TestUsersFlows::sessionExpires()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    f.advance(29 * 86400);
    QCOMPARE(f.call("GET", QStringLiteral("/api/activity"), w.viewerToken).status, 200);
    f.advance(86400 + 1);
    const HttpReply late = f.call("GET", QStringLiteral("/api/activity"), w.viewerToken);
    QCOMPARE(late.status, 401);
    // The expired session row is gone after the failing request.
    QCOMPARE(f.query(QStringLiteral("SELECT * FROM sessions WHERE user_id = ?"), {w.viewerId}).size(),
             size_t(0));
    // A new login starts a new 30 days.
    const QString fresh = f.login(QStringLiteral("vi"), QStringLiteral("vi-pass"));
    QCOMPARE(f.call("GET", QStringLiteral("/api/activity"), fresh).status, 200);
}

// Commenting needs a "comment" or "edit" share; "view" gives 403. Each permission is tried
// directly and through a group.
void TestUsersFlows::sharePermissions_data()
{
    QTest::addColumn<QString>("permission");
    QTest::addColumn<bool>("throughGroup");
    QTest::addColumn<int>("status");
    QTest::newRow("direct view") << "view" << false << 403;
    QTest::newRow("direct comment") << "comment" << false << 201;
    QTest::newRow("direct edit") << "edit" << false << 201;
    QTest::newRow("group view") << "view" << true << 403;
    QTest::newRow("group comment") << "comment" << true << 201;
    QTest::newRow("group edit") << "edit" << true << 201;
}

// The editor shares package PKG with the target user, either directly or through a new group
// "readers" that the target joins first. The target then comments and reads.
void TestUsersFlows::sharePermissions()
{
    QFETCH(QString, permission);
    QFETCH(bool, throughGroup);
    QFETCH(int, status);
    UsersFixture f;
    const UsersWorld w = f.populate();
    const QString editor = w.editorToken;
    Json share = {{"entity_type", "package"}, {"entity_id", "PKG"}, {"permission", sstr(permission)}};
    if (throughGroup) {
        const HttpReply group = f.call("POST", QStringLiteral("/api/groups"), editor, Json{{"name", "readers"}});
        QCOMPARE(group.status, 201);
        const QString groupId = idOf(group.json());
        QCOMPARE(f.call("POST", QStringLiteral("/api/groups/%1/members").arg(groupId), editor,
                        Json{{"user_id", sstr(w.targetId)}})
                     .status,
                 200);
        // A share names either a group or a user; the other key is left out.
        share["shared_with_group"] = sstr(groupId);
    } else {
        share["shared_with_user"] = sstr(w.targetId);
    }
    const HttpReply shared = f.call("POST", QStringLiteral("/api/shares"), editor, share);
    QCOMPARE(shared.status, 201);
    QCOMPARE(shared.json()["permission"], sstr(permission));
    // shared_by is set from the caller's session, not from the body.
    QCOMPARE(shared.json()["shared_by"], sstr(w.editorId));

    const QString target = f.login(QStringLiteral("tg"), QStringLiteral("tg-pass"));
    const Json comment = {{"entity_type", "package"}, {"entity_id", "PKG"}, {"content", "hello"}};
    QCOMPARE(f.call("POST", QStringLiteral("/api/comments"), target, comment).status, status);
    // The share is for that entity only.
    const Json elsewhere = {{"entity_type", "draft"}, {"entity_id", "PKG"}, {"content", "hello"}};
    // Same id under another entity_type is another entity, so the share does not reach it.
    QCOMPARE(f.call("POST", QStringLiteral("/api/comments"), target, elsewhere).status, 403);
    // Any share lets its user read the thread and the shares; nothing else does.
    QCOMPARE(f.call("GET", QStringLiteral("/api/comments?entity=package&id=PKG"), target).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/shares?entity=package&id=PKG"), target).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/comments?entity=draft&id=PKG"), target).status, 403);
    QCOMPARE(f.call("GET", QStringLiteral("/api/shares?entity=draft&id=PKG"), target).status, 403);
}

// Without both query parameters the list holds shares made with the caller. The populated world
// has one share from "ed" to "vi" on draft IDEA.md, so the editor's own list is empty.
void TestUsersFlows::sharesListedForCallerOrEntity()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const Json mine = f.call("GET", QStringLiteral("/api/shares"), w.viewerToken).json()["shares"];
    QCOMPARE(mine.size(), size_t(1));
    QCOMPARE(mine[0]["id"], sstr(w.shareId));
    QCOMPARE(mine[0]["shared_by_username"], "ed");
    QCOMPARE(f.call("GET", QStringLiteral("/api/shares"), w.editorToken).json()["shares"].size(), size_t(0));
    const Json forEntity =
        f.call("GET", QStringLiteral("/api/shares?entity=draft&id=IDEA.md"), w.editorToken).json()["shares"];
    // With entity and id given, every share on that entity is listed, with usernames joined in.
    QCOMPARE(forEntity.size(), size_t(1));
    QCOMPARE(forEntity[0]["shared_with_username"], "vi");
    // With only one of the two parameters the caller's own shares are listed.
    QCOMPARE(f.call("GET", QStringLiteral("/api/shares?entity=draft"), w.editorToken).json()["shares"].size(),
             size_t(0));
}

// A group named by a share cannot be deleted: 409 until the share is removed. The group still
// exists after the refusal.
void TestUsersFlows::groupWithSharesIsNotDeleted()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const Json share = {{"entity_type", "draft"}, {"entity_id", "X.md"}, {"shared_with_group", sstr(w.groupId)}};
    const HttpReply shared = f.call("POST", QStringLiteral("/api/shares"), w.editorToken, share);
    QCOMPARE(shared.status, 201);
    const HttpReply refused = f.call("DELETE", QStringLiteral("/api/groups/") + w.groupId, w.adminToken);
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json()["error"], "Group is still used by shares; unshare them first");
    QVERIFY(f.service().getGroup(w.groupId));
    QCOMPARE(f.call("DELETE", QStringLiteral("/api/shares/") + idOf(shared.json()), w.adminToken).status, 200);
    const HttpReply deleted = f.call("DELETE", QStringLiteral("/api/groups/") + w.groupId, w.adminToken);
    QCOMPARE(deleted.status, 200);
    QCOMPARE(deleted.json(), (Json{{"status", "deleted"}, {"id", sstr(w.groupId)}}));
}

// Builds a thread on draft IDEA.md: a reply to the populated comment, a reply to that reply, and a
// second top-level comment.
void TestUsersFlows::nestedCommentsDeletedWithTheirThread()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    // Posts a comment and returns its id, or an empty string when the status is not 201, which the
    // QVERIFY below catches.
    auto post = [&](const QString &token, const char *content, const QString &parent) {
        Json body = {{"entity_type", "draft"}, {"entity_id", "IDEA.md"}, {"content", content}};
        if (!parent.isEmpty())
            body["parent_id"] = sstr(parent);
        const HttpReply reply = f.call("POST", QStringLiteral("/api/comments"), token, body);
        return reply.status == 201 ? idOf(reply.json()) : QString();
    };
    // Content is stored trimmed: "  a reply  " is listed as "a reply".
    const QString reply = post(w.viewerToken, "  a reply  ", w.commentId);
    const QString deeper = post(w.editorToken, "deeper", reply);
    const QString second = post(w.viewerToken, "second thread", {});
    QVERIFY(!reply.isEmpty() && !deeper.isEmpty() && !second.isEmpty());

    const QString listing = QStringLiteral("/api/comments?entity=draft&id=IDEA.md");
    Json threads = f.call("GET", listing, w.viewerToken).json()["comments"];
    QCOMPARE(threads.size(), size_t(2));
    // Top-level comments are listed in creation order, each with username joined in.
    QCOMPARE(threads[0]["id"], sstr(w.commentId));
    QCOMPARE(threads[0]["username"], "ed");
    QCOMPARE(threads[0]["replies"].size(), size_t(1)); // one level shown
    QCOMPARE(threads[0]["replies"][0]["content"], "a reply");
    // The viewer has no display name of its own, so the username "vi" is shown.
    QCOMPARE(threads[0]["replies"][0]["display_name"], "vi");
    QCOMPARE(threads[1]["id"], sstr(second));

    // Deleting a top-level comment removes its replies at every depth.
    const HttpReply gone = f.call("DELETE", QStringLiteral("/api/comments/") + w.commentId, w.editorToken);
    QCOMPARE(gone.json(), (Json{{"status", "deleted"}, {"id", sstr(w.commentId)}}));
    threads = f.call("GET", listing, w.viewerToken).json()["comments"];
    QCOMPARE(threads.size(), size_t(1));
    QCOMPARE(threads[0]["id"], sstr(second));
    // The deeper reply no longer exists, so editing it gives 404.
    QCOMPARE(f.call("PUT", QStringLiteral("/api/comments/") + deeper, w.editorToken, Json{{"content", "x"}}).status,
             404);
}

void TestUsersFlows::activityEntries_data()
{
    // Each row makes one call as a role and checks for exactly one new activity entry, or none.
    // Placeholders such as {admin}, {target}, {group}, {share} and {comment} are filled from the
    // populated world; {new} becomes the id in the reply.
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("entry"); // the new entry without id, created_at and names; empty: none

    auto row = [](const char *name, const char *caller, const char *method, const char *target,
                  const char *body, int status, const char *entry) {
        QTest::newRow(name) << QString::fromUtf8(caller) << QByteArray(method) << QString::fromUtf8(target)
                            << QString::fromUtf8(body) << status << QString::fromUtf8(entry);
    };
    // A successful login is logged with the trimmed username and no entity.
    row("login", "none", "POST", "/api/auth/login", R"({"username": " tg ", "password": "tg-pass"})", 200,
        R"({"user_id": "{target}", "action": "login", "entity_type": null, "entity_id": null,
            "details": {"username": "tg"}})");
    // Failed logins, comment edits, refused calls and reads add no entry.
    row("failed login", "none", "POST", "/api/auth/login", R"({"username": "tg", "password": "no"})", 401, "");
    row("create user", "admin", "POST", "/api/users", R"({"username": "nu", "password": "p"})", 201,
        R"({"user_id": "{admin}", "action": "create", "entity_type": "user", "entity_id": "{new}",
            "details": {"username": "nu"}})");
    row("update user", "viewer", "PUT", "/api/users/{viewer}", R"({"display_name": "V"})", 200,
        R"({"user_id": "{viewer}", "action": "update", "entity_type": "user", "entity_id": "{viewer}",
            "details": null})");
    // Deactivation is logged with the action "delete".
    row("deactivate user", "admin", "DELETE", "/api/users/{target}", "", 200,
        R"({"user_id": "{admin}", "action": "delete", "entity_type": "user", "entity_id": "{target}",
            "details": null})");
    row("create group", "editor", "POST", "/api/groups", R"({"name": " crew "})", 201,
        R"({"user_id": "{editor}", "action": "create", "entity_type": "group", "entity_id": "{new}",
            "details": {"name": "crew"}})");
    row("update group", "editor", "PUT", "/api/groups/{group}", R"({"description": "d"})", 200,
        R"({"user_id": "{editor}", "action": "update", "entity_type": "group", "entity_id": "{group}",
            "details": null})");
    row("delete group", "admin", "DELETE", "/api/groups/{group}", "", 200,
        R"({"user_id": "{admin}", "action": "delete", "entity_type": "group", "entity_id": "{group}",
            "details": null})");
    // Membership changes are logged as "update" of the group, with the member in details.
    row("add member", "editor", "POST", "/api/groups/{group}/members", R"({"user_id": "{target}"})", 200,
        R"({"user_id": "{editor}", "action": "update", "entity_type": "group", "entity_id": "{group}",
            "details": {"action": "add_member", "member_id": "{target}"}})");
    row("remove member", "editor", "DELETE", "/api/groups/{group}/members/{target}", "", 200,
        R"({"user_id": "{editor}", "action": "update", "entity_type": "group", "entity_id": "{group}",
            "details": {"action": "remove_member", "member_id": "{target}"}})");
    // A share is logged against the shared entity, with both recipient fields in details, one of
    // them null.
    row("share", "editor", "POST", "/api/shares",
        R"({"entity_type": "package", "entity_id": "P", "shared_with_group": "{group}", "permission": "edit"})",
        201,
        R"({"user_id": "{editor}", "action": "share", "entity_type": "package", "entity_id": "P",
            "details": {"shared_with_user": null, "shared_with_group": "{group}", "permission": "edit"}})");
    // Removing a share is logged as "delete" of entity type "share".
    row("unshare", "editor", "DELETE", "/api/shares/{share}", "", 200,
        R"({"user_id": "{editor}", "action": "delete", "entity_type": "share", "entity_id": "{share}",
            "details": null})");
    row("comment", "viewer", "POST", "/api/comments",
        R"({"entity_type": "draft", "entity_id": "IDEA.md", "content": "hi"})", 201,
        R"({"user_id": "{viewer}", "action": "comment", "entity_type": "draft", "entity_id": "IDEA.md",
            "details": {"comment_id": "{new}"}})");
    row("edit comment", "editor", "PUT", "/api/comments/{comment}", R"({"content": "changed"})", 200, "");
    row("delete comment", "admin", "DELETE", "/api/comments/{comment}", "", 200,
        R"({"user_id": "{admin}", "action": "delete", "entity_type": "comment", "entity_id": "{comment}",
            "details": null})");
    row("refused share", "viewer", "POST", "/api/shares",
        R"({"entity_type": "draft", "entity_id": "X", "shared_with_user": "{target}"})", 403, "");
    row("reading", "viewer", "GET", "/api/groups/{group}", "", 200, "");
}

void TestUsersFlows::activityEntries()
{
    QFETCH(QString, caller);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, entry);
    UsersFixture f;
    const UsersWorld w = f.populate();
    // "none" maps to an empty token, giving an unauthenticated call.
    const QString token = caller == QLatin1String("admin") ? w.adminToken
        : caller == QLatin1String("editor")                ? w.editorToken
        : caller == QLatin1String("viewer")                ? w.viewerToken
                                                           : QString();
    // Moves the clock one second past the populated entries, so the new entry's created_at equals
    // f.now() and can be told apart.
    f.advance(1);
    // Read straight from the service with limit 1000, so every entry is counted. The new entry is
    // taken as after[0], which needs newest-first order.
    const Json before = f.service().getRecentActivity(1000, 0);
    const HttpReply reply = f.callRaw(method, w.fill(target), token, w.fill(body).toUtf8());
    QCOMPARE(reply.status, status);
    const Json after = f.service().getRecentActivity(1000, 0);
    if (entry.isEmpty()) {
        QCOMPARE(after.size(), before.size());
        return;
    }
    QCOMPARE(after.size(), before.size() + 1);
    // Rows whose reply has no "id" leave {new} empty; no such row uses it.
    const QString newId = reply.json().contains("id") ? idOf(reply.json()) : QString();
    Json expected = Json::parse(sstr(w.fill(entry).replace(QLatin1String("{new}"), newId)));
    Json actual = after[0];
    QCOMPARE(actual["created_at"], sstr(users::isoUtc(f.now())));
    // Ids, times and the joined names differ per run or come from other tables, so they are
    // dropped before the whole entry is compared.
    for (const char *key : {"id", "created_at", "username", "display_name"})
        actual.erase(key);
    QCOMPARE(QString::fromStdString(actual.dump()), QString::fromStdString(expected.dump()));
}

// Writes 60 "update" entries one second apart, with entity_id alternating "0" and "1" (odd i gives
// "1").
void TestUsersFlows::activityPaging()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    for (int i = 0; i < 60; ++i) {
        f.advance(1);
        f.service().logActivity(QStringLiteral("update"), w.editorId, QStringLiteral("group"),
                                QString::number(i % 2));
    }
    auto activity = [&](const QString &query) {
        return f.call("GET", QStringLiteral("/api/activity") + query, w.editorToken).json()["activity"];
    };
    // No limit and a non-numeric limit both fall back to 50 entries.
    QCOMPARE(activity(QString()).size(), size_t(50));
    QCOMPARE(activity(QStringLiteral("?limit=abc")).size(), size_t(50));
    QCOMPARE(activity(QStringLiteral("?limit=5")).size(), size_t(5));
    const Json page = activity(QStringLiteral("?limit=2&offset=1"));
    QCOMPARE(page[0]["entity_id"], "0"); // entry 58
    // Newest first: offset 1 skips i=59, so the page holds i=58 ("0") and i=57 ("1").
    QCOMPARE(page[1]["entity_id"], "1");
    // The sixty plus the editor's login.
    QCOMPARE(activity(QStringLiteral("?user=") + w.editorId + QStringLiteral("&limit=100")).size(), size_t(61));
    // Odd i from 1 to 59 gives 30 entries for id "1".
    const Json odd = activity(QStringLiteral("?entity=group&id=1&limit=100"));
    QCOMPARE(odd.size(), size_t(30));
    QCOMPARE(odd[0]["username"], "ed");
    // "user" wins over the entity parameters.
    QCOMPARE(activity(QStringLiteral("?user=") + w.viewerId + QStringLiteral("&entity=group&id=1")).size(),
             size_t(1)); // the viewer's login
}

// Writes an older-form hash with SQL, then logs in. A wrong password leaves it unchanged. The
// right one replaces it with the PBKDF2 form, and a later login leaves that hash as it is.
void TestUsersFlows::legacyPasswordUpgradedAtLogin()
{
    UsersFixture f;
    const QString ann = f.addUser(QStringLiteral("ann"), QStringLiteral("unused"), QStringLiteral("viewer"));
    const QString salt = QStringLiteral("fedcba9876543210fedcba9876543210");
    // Same layout as the older form: SHA-256 hex of salt, ':' and password.
    const QString legacy = sha256Hex((salt + QStringLiteral(":old secret")).toUtf8());
    f.query(QStringLiteral("UPDATE users SET password_hash = ?, salt = ? WHERE id = ?"), {legacy, salt, ann});
    const QString hashSql = QStringLiteral("SELECT password_hash FROM users WHERE id = ?");

    QVERIFY(f.login(QStringLiteral("ann"), QStringLiteral("wrong")).isEmpty());
    QCOMPARE(f.query(hashSql, {ann})[0]["password_hash"], sstr(legacy));
    QVERIFY(!f.login(QStringLiteral("ann"), QStringLiteral("old secret")).isEmpty());
    const QString upgraded = qstr(f.query(hashSql, {ann})[0]["password_hash"].get<std::string>());
    QVERIFY(upgraded.startsWith(QLatin1String("pbkdf2_sha256$")));
    QVERIFY(!f.login(QStringLiteral("ann"), QStringLiteral("old secret")).isEmpty());
    QCOMPARE(f.query(hashSql, {ann})[0]["password_hash"], sstr(upgraded));
}

// Ten failures for "vi" block the name. The eleventh attempt is refused with 429 even with the
// right password and a padded name, so counting uses the trimmed name.
void TestUsersFlows::throttlePerUsername()
{
    UsersFixture f;
    f.addUser(QStringLiteral("vi"), QStringLiteral("vi-pass"), QStringLiteral("viewer"));
    for (int i = 0; i < 10; ++i) {
        const HttpReply reply = f.call("POST", QStringLiteral("/api/auth/login"), {},
                                       loginBody(QStringLiteral("vi"), QStringLiteral("guess %1").arg(i)));
        QCOMPARE(reply.status, 401);
    }
    const HttpReply blocked = f.call("POST", QStringLiteral("/api/auth/login"), {},
                                     loginBody(QStringLiteral(" vi "), QStringLiteral("vi-pass")));
    QCOMPARE(blocked.status, 429);
    QCOMPARE(blocked.json(), (Json{{"error", "Too many login attempts, try again later"}}));
    // Missing fields are still answered as such.
    QCOMPARE(f.call("POST", QStringLiteral("/api/auth/login"), {}, Json{{"username", "vi"}}).status, 400);
    // The block lasts 15 minutes. One second past that, login works again.
    f.advance(15 * 60 + 1);
    QVERIFY(!f.login(QStringLiteral("vi"), QStringLiteral("vi-pass")).isEmpty());
}

// Failures count per address and user name: one person's mistakes never lock out another at the
// same address.
void TestUsersFlows::throttlePerAddressAndName()
{
    UsersFixture::Setup setup;
    // Three failures per address and name are enough to block.
    setup.throttle.maxFailures = 3;
    UsersFixture f(setup);
    f.addUser(QStringLiteral("vi"), QStringLiteral("vi-pass"), QStringLiteral("viewer"));
    // Three wrong passwords each for "vi" and for an unknown name. Each gets 401, and the third
    // failure still answers 401 rather than 429.
    for (const char *name : {"vi", "vi", "vi", "nobody", "nobody", "nobody"}) {
        QCOMPARE(f.call("POST", QStringLiteral("/api/auth/login"), {}, loginBody(QLatin1String(name), QStringLiteral("x")))
                     .status,
                 401);
    }
    // Every guess came from 127.0.0.1: "vi" is held there, the administrator is not.
    QCOMPARE(f.call("POST", QStringLiteral("/api/auth/login"), {}, loginBody(QStringLiteral("vi"), QStringLiteral("vi-pass")))
                 .status,
             429);
    QVERIFY(!f.adminToken().isEmpty());
}

// A reply belongs to its parent's thread: the right to comment on one idea opens no other.
void TestUsersFlows::replyStaysInItsParentsThread()
{
    // A reply must name a parent on the same entity. Otherwise it gets 400 and nothing is attached
    // to the foreign comment.
    UsersFixture f;
    const UsersWorld w = f.populate();
    // A top-level comment by the editor on draft OTHER.md, which the viewer has no share for.
    const QString other = qstr(f.service()
                                   .addComment(QStringLiteral("elsewhere"), QStringLiteral("OTHER.md"),
                                               QStringLiteral("draft"), std::nullopt, w.editorId)["id"]
                                   .get<std::string>());
    const Json reply{{"entity_type", "draft"}, {"entity_id", "IDEA.md"}, {"content", "sneaky"},
                     {"parent_id", sstr(other)}};
    const HttpReply refused = f.call("POST", QStringLiteral("/api/comments"), w.viewerToken, reply);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.json(), (Json{{"error", "Parent comment belongs to another entity"}}));
    QCOMPARE(f.service().getReplies(other).size(), size_t(0));

    Json proper = reply;
    proper["parent_id"] = sstr(w.commentId);
    // The same body with a parent on IDEA.md is accepted.
    QCOMPARE(f.call("POST", QStringLiteral("/api/comments"), w.viewerToken, proper).status, 201);
    QCOMPARE(f.service().getReplies(w.commentId).size(), size_t(1));
}

// Passwords are trimmed on every route, so what was set can always be typed in again.
void TestUsersFlows::passwordsTrimmedOnEveryRoute()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const QString target = QStringLiteral("/api/users/") + w.viewerId;
    // The stored password is " pw with spaces " trimmed, so logging in with or without the spaces
    // works.
    QCOMPARE(f.call("PUT", target, w.viewerToken, Json{{"password", " pw with spaces "}}).status, 200);
    QVERIFY(!f.login(QStringLiteral("vi"), QStringLiteral("pw with spaces")).isEmpty());
    QVERIFY(!f.login(QStringLiteral("vi"), QStringLiteral(" pw with spaces ")).isEmpty());
    // A password of only spaces trims to empty and is refused. The previous password stays in
    // force.
    const HttpReply blank = f.call("PUT", target, w.viewerToken, Json{{"password", "   "}});
    QCOMPARE(blank.status, 400);
    QCOMPARE(blank.json(), (Json{{"error", "Missing password"}}));
    QVERIFY(!f.login(QStringLiteral("vi"), QStringLiteral("pw with spaces")).isEmpty());
}

// A new password ends the user's other sessions; the session that set it stays.
void TestUsersFlows::passwordChangeEndsOtherSessions()
{
    // Two sessions for the viewer. Changing the display name ends neither; changing the password
    // ends all but the caller's.
    UsersFixture f;
    const UsersWorld w = f.populate();
    const QString laptop = w.viewerToken;
    const QString phone = f.login(QStringLiteral("vi"), QStringLiteral("vi-pass"));
    const QString target = QStringLiteral("/api/users/") + w.viewerId;
    QCOMPARE(f.call("PUT", target, laptop, Json{{"display_name", "Vee"}}).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), phone).status, 200); // no password, nothing ends

    QCOMPARE(f.call("PUT", target, laptop, Json{{"password", "new-pass"}}).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), laptop).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), phone).status, 401);

    // Set by an administrator: every session of the user ends, the administrator's stays.
    QCOMPARE(f.call("PUT", target, w.adminToken, Json{{"password", "third-pass"}}).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), laptop).status, 401);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), w.adminToken).status, 200);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), w.editorToken).status, 200);
}

// Logout removes only the session whose token was sent. The viewer's second session keeps working,
// and reusing the ended token, or sending none, gives 401.
void TestUsersFlows::logoutEndsThePresentedSession()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const QString other = f.login(QStringLiteral("vi"), QStringLiteral("vi-pass"));
    const HttpReply reply = f.call("POST", QStringLiteral("/api/auth/logout"), w.viewerToken);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), (Json{{"status", "logged_out"}}));
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), w.viewerToken).status, 401);
    QCOMPARE(f.call("GET", QStringLiteral("/api/groups"), other).status, 200);
    QCOMPARE(f.call("POST", QStringLiteral("/api/auth/logout"), w.viewerToken).status, 401);
    QCOMPARE(f.call("POST", QStringLiteral("/api/auth/logout")).status, 401);
}

// Demoting or removing the last active administrator is refused: nothing could undo it.
void TestUsersFlows::lastAdministratorIsKept()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const QString self = QStringLiteral("/api/users/") + w.adminId;
    // The only active administrator may not demote itself. The role stays "admin", and setting
    // "admin" again is allowed because nothing is lost.
    const HttpReply refused = f.call("PUT", self, w.adminToken, Json{{"role", "editor"}});
    QCOMPARE(refused.status, 409);
    QCOMPARE(refused.json(), (Json{{"error", "Cannot remove the last administrator"}}));
    QCOMPARE(f.call("GET", self, w.adminToken).json()["role"], "admin");
    QCOMPARE(f.call("PUT", self, w.adminToken, Json{{"role", "admin"}}).status, 200);

    // With a second administrator either may step down, until one is left again.
    QCOMPARE(f.call("PUT", QStringLiteral("/api/users/") + w.editorId, w.adminToken, Json{{"role", "admin"}}).status,
             200);
    // The second administrator is deactivated. Only active administrators count, so the first is
    // the last one again.
    QCOMPARE(f.call("DELETE", QStringLiteral("/api/users/") + w.editorId, w.adminToken).status, 200);
    QCOMPARE(f.call("PUT", self, w.adminToken, Json{{"role", "viewer"}}).status, 409);
    QCOMPARE(f.call("PUT", QStringLiteral("/api/users/") + w.viewerId, w.adminToken, Json{{"role", "admin"}}).status,
             200);
    // With the viewer promoted, the original administrator may step down to editor.
    QCOMPARE(f.call("PUT", self, w.adminToken, Json{{"role", "editor"}}).status, 200);
    const QString viewerAdmin = f.login(QStringLiteral("vi"), QStringLiteral("vi-pass"));
    // The viewer, now the only administrator, deactivates the former one, who is now an editor.
    const HttpReply last = f.call("DELETE", self, viewerAdmin);
    QCOMPARE(last.status, 200); // the caller itself stays an administrator
    // The viewer is now the last administrator, so its own demotion is refused.
    QCOMPARE(f.call("PUT", QStringLiteral("/api/users/") + w.viewerId, viewerAdmin, Json{{"role", "editor"}}).status,
             409);
}

void TestUsersFlows::usersListAndRoleChange()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    // Username and password are trimmed on creation. display_name defaults to the username,
    // last_login starts null and active starts at 1.
    const HttpReply created = f.call("POST", QStringLiteral("/api/users"), w.adminToken,
                                     Json{{"username", " new "}, {"password", " pw "}, {"role", "editor"}});
    QCOMPARE(created.status, 201);
    const Json user = created.json();
    QCOMPARE(user["username"], "new");
    QCOMPARE(user["display_name"], "new");
    QCOMPARE(user["role"], "editor");
    QVERIFY(user["last_login"].is_null());
    QCOMPARE(user["active"], 1);
    QVERIFY(!f.login(QStringLiteral("new"), QStringLiteral("pw")).isEmpty());

    const HttpReply promoted = f.call("PUT", QStringLiteral("/api/users/") + w.viewerId, w.adminToken,
                                      Json{{"role", "admin"}, {"display_name", "Vee"}});
    QCOMPARE(promoted.status, 200);
    QCOMPARE(promoted.json()["role"], "admin");
    QCOMPARE(promoted.json()["display_name"], "Vee");
    // The session taken before the change now carries the new role.
    QCOMPARE(f.call("POST", QStringLiteral("/api/users"), w.viewerToken,
                    Json{{"username", "another"}, {"password", "pw"}})
                 .status,
             201);
    // An administrator may set another user's password, and the user logs in with it.
    QCOMPARE(f.call("PUT", QStringLiteral("/api/users/") + w.viewerId, w.adminToken, Json{{"password", "next"}}).status,
             200);
    QVERIFY(!f.login(QStringLiteral("vi"), QStringLiteral("next")).isEmpty());
}

void TestUsersFlows::closedStoreIsReported()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    // After close(), session checks fail with 401 and login answers 503 with the message below.
    f.service().close();
    // Sessions can no longer be checked, and login says why it cannot work.
    QCOMPARE(f.call("GET", QStringLiteral("/api/users"), w.adminToken).status, 401);
    const HttpReply login = f.call("POST", QStringLiteral("/api/auth/login"), {},
                                   loginBody(QStringLiteral("vi"), QStringLiteral("vi-pass")));
    QCOMPARE(login.status, 503);
    QCOMPARE(login.json()["error"], "Users service not available");
}

void TestUsersFlows::usernamesIgnoreCaseAndRefuseOddNames()
{
    UsersFixture f;
    const QString admin = f.adminToken();
    const auto create = [&](const QString &name) {
        return f.call("POST", QStringLiteral("/api/users"), admin, Json{{"username", sstr(name)}, {"password", "pw-1"}}).status;
    };
    // Usernames are unique regardless of case: "ADMIN" clashes with "admin", and "bea" with "Bea".
    QCOMPARE(create(QStringLiteral("ADMIN")), 409);
    QCOMPARE(create(QStringLiteral("Bea")), 201);
    QCOMPARE(create(QStringLiteral("bea")), 409);
    // 64 characters is the longest username accepted; 65 is refused with 400.
    QCOMPARE(create(QString(64, QLatin1Char('n'))), 201);
    QCOMPARE(create(QString(65, QLatin1Char('n'))), 400);
    // Control characters such as tab or bell make a username invalid.
    QCOMPARE(create(QStringLiteral("tab\tname")), 400);
    QCOMPARE(create(QStringLiteral("bell\x07")), 400);
    // Login finds "Bea" by any case of the name, but the password must still match.
    QVERIFY(!f.login(QStringLiteral("BEA"), QStringLiteral("pw-1")).isEmpty());
    QVERIFY(f.login(QStringLiteral("BEA"), QStringLiteral("wrong")).isEmpty());
}

QTEST_GUILESS_MAIN(TestUsersFlows)
#include "test_users_flows.moc"
