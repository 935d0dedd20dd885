// Who may call which users route, and which error wins when several apply, over real HTTP.
#include "common/secrets.h"
#include "users_fixture.h"

#include <QtTest>

using namespace murvel;
using namespace murvel::test;

namespace {

// The position of each label matters: roleMatrix_data pairs index 0 to 4 with the admin, editor,
// viewer, anonymous and anonymous expectations. Both "signed out" and "server token" are therefore
// held to the same anonymous status.
const QStringList kCallers{"admin", "editor", "viewer", "signed out", "server token"};

// Gives the bearer string sent for a caller label. "signed out", and any label not listed, falls
// through to an empty QString, so that caller sends no session token at all.
QString tokenFor(const UsersWorld &w, const QString &caller)
{
    if (caller == QLatin1String("admin"))
        return w.adminToken;
    if (caller == QLatin1String("editor"))
        return w.editorToken;
    if (caller == QLatin1String("viewer"))
        return w.viewerToken;
    if (caller == QLatin1String("server token"))
        return generateToken(); // a bearer that is not a session token
    return {};
}

// Only used to fill the {self} placeholder. Every caller other than admin and editor gets the
// viewer's id, including "signed out" and "server token". Their PUT on {self} then names a real
// user, and the expected 401 can only come from the missing session.
QString selfId(const UsersWorld &w, const QString &caller)
{
    if (caller == QLatin1String("admin"))
        return w.adminId;
    if (caller == QLatin1String("editor"))
        return w.editorId;
    return w.viewerId;
}

} // namespace

// Each data-driven case builds its own UsersFixture and populated world. A DELETE or POST in one
// row therefore never changes what a later row finds.
class TestUsersRoutes : public QObject
{
    Q_OBJECT

private slots:
    void roleMatrix_data();
    void roleMatrix();
    void checkOrder_data();
    void checkOrder();
    void everyReplyIsJson();
    void activityFeedShowsAViewerOnlyWhatTheyMayOpen();
};

// Expands each Row into five QTest rows, one per entry of kCallers. The 26 rows give 130 cases.
// Placeholders such as {target}, {group}, {share} and {comment} stay raw here. The ids they stand
// for exist only after populate() has run in the test body.
void TestUsersRoutes::roleMatrix_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<int>("status");

    // admin, editor, viewer and anonymous hold the HTTP status expected for that caller on this
    // request.
    struct Row
    {
        const char *method;
        const char *target;
        const char *body;
        int admin, editor, viewer, anonymous;
    };
    // The login row expects 200 from every caller, the anonymous ones too, because the credentials
    // travel in the body rather than in the bearer. The NEW.md rows differ from the IDEA.md rows
    // only for the viewer, who gets 403 on the idea that is not shared with them.
    const Row rows[] = {
        {"POST", "/api/users", R"({"username": "new", "password": "pw"})", 201, 403, 403, 401},
        {"GET", "/api/users", "", 200, 200, 200, 401},
        {"GET", "/api/users/{target}", "", 200, 200, 200, 401},
        {"PUT", "/api/users/{target}", R"({"display_name": "T"})", 200, 403, 403, 401},
        {"PUT", "/api/users/{self}", R"({"display_name": "Me"})", 200, 200, 200, 401},
        {"DELETE", "/api/users/{target}", "", 200, 403, 403, 401},
        {"POST", "/api/auth/login", R"({"username": "tg", "password": "tg-pass"})", 200, 200, 200, 200},
        {"POST", "/api/groups", R"({"name": "new group"})", 201, 201, 403, 401},
        {"GET", "/api/groups", "", 200, 200, 200, 401},
        {"GET", "/api/groups/{group}", "", 200, 200, 200, 401},
        {"PUT", "/api/groups/{group}", R"({"description": "d"})", 200, 200, 403, 401},
        {"DELETE", "/api/groups/{group}", "", 200, 403, 403, 401},
        {"POST", "/api/groups/{group}/members", R"({"user_id": "{target}"})", 200, 200, 403, 401},
        {"DELETE", "/api/groups/{group}/members/{target}", "", 200, 200, 403, 401},
        {"POST", "/api/shares",
         R"({"entity_type": "draft", "entity_id": "X.md", "shared_with_user": "{target}"})", 201, 201,
         403, 401},
        {"GET", "/api/shares", "", 200, 200, 200, 401},
        {"GET", "/api/shares?entity=draft&id=IDEA.md", "", 200, 200, 200, 401},
        // A viewer reads nothing of an idea not shared with them.
        {"GET", "/api/shares?entity=draft&id=NEW.md", "", 200, 200, 403, 401},
        {"DELETE", "/api/shares/{share}", "", 200, 200, 403, 401},
        {"POST", "/api/comments", R"({"entity_type": "draft", "entity_id": "IDEA.md", "content": "c"})",
         201, 201, 201, 401},
        {"POST", "/api/comments", R"({"entity_type": "draft", "entity_id": "NEW.md", "content": "c"})",
         201, 201, 403, 401},
        {"GET", "/api/comments?entity=draft&id=IDEA.md", "", 200, 200, 200, 401},
        {"GET", "/api/comments?entity=draft&id=NEW.md", "", 200, 200, 403, 401},
        {"PUT", "/api/comments/{comment}", R"({"content": "edited"})", 200, 200, 403, 401},
        {"DELETE", "/api/comments/{comment}", "", 200, 200, 403, 401},
        {"GET", "/api/activity", "", 200, 200, 200, 401},
    };
    for (const Row &row : rows) {
        // The fifth slot repeats row.anonymous, which is what ties the "server token" caller to
        // the signed-out expectation.
        const int expected[] = {row.admin, row.editor, row.viewer, row.anonymous, row.anonymous};
        for (int i = 0; i < kCallers.size(); ++i) {
            // The name joins method, target, body and caller. For example, "GET /api/users  |
            // viewer" has two spaces because the body is empty. Rows that share method and target,
            // such as the two POST /api/comments rows, stay apart by their bodies.
            const QByteArray name = QByteArray(row.method) + ' ' + row.target + ' ' + row.body + " | "
                + kCallers[i].toUtf8();
            QTest::newRow(name.constData()) << QByteArray(row.method) << QString::fromUtf8(row.target)
                                            << QByteArray(row.body) << kCallers[i] << expected[i];
        }
    }
}

void TestUsersRoutes::roleMatrix()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, caller);
    QFETCH(int, status);
    // A fresh store and world per case, so destructive rows cannot leak into the next one.
    UsersFixture f;
    const UsersWorld w = f.populate();
    // fill() substitutes the world's ids first. {self} depends on the caller rather than on the
    // world, so it is replaced afterwards with that caller's own id.
    const QString path = w.fill(target).replace(QLatin1String("{self}"), selfId(w, caller));
    // The body goes through fill() too. A "{target}" inside the JSON, as in user_id or
    // shared_with_user, becomes a real user id before sending.
    const HttpReply reply =
        f.callRaw(method, path, tokenFor(w, caller), w.fill(QString::fromUtf8(body)).toUtf8());
    QCOMPARE(reply.status, status);
    // Every 401 must carry exactly {"error": "Unauthorized"}. A refused caller then sees the same
    // reply on every route, whatever the route would have said otherwise.
    if (status == 401)
        QCOMPARE(reply.json(), (Json{{"error", "Unauthorized"}}));
}

// Each row pins which error wins when one request breaks several rules at once. For example, "role
// before body" sends unparsable JSON as an editor and still expects 403. The role check must
// therefore run before the body is parsed.
void TestUsersRoutes::checkOrder_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Helper that appends one row. The order of its streamed values must match the addColumn order
    // above.
    auto row = [](const char *name, const char *caller, const char *method, const char *target,
                  const char *body, int status, const char *error) {
        QTest::newRow(name) << QString::fromUtf8(caller) << QByteArray(method) << QString::fromUtf8(target)
                            << QByteArray(body) << status << QString::fromUtf8(error);
    };
    // The server token with the body "not json" gets 401, not a parse error: the session is
    // checked before anything is read from the body.
    row("no session before an unreadable body", "server token", "POST", "/api/users", "not json", 401,
        "Unauthorized");
    row("role before body", "editor", "POST", "/api/users", "not json", 403, "Admin access required");
    // The username is only blanks and the role "boss" is invalid. The blank-name 400 wins, so
    // trimming and the missing-field check run before role validation.
    row("missing name before role", "admin", "POST", "/api/users",
        R"({"username": "  ", "password": "x", "role": "boss"})", 400, "Missing username or password");
    row("blank password", "admin", "POST", "/api/users", R"({"username": "x", "password": "   "})", 400,
        "Missing username or password");
    // " ed " would clash with an existing name once trimmed, as the next row's 409 shows. The
    // invalid role is still reported first, so role validation precedes the uniqueness check.
    row("role before duplicate", "admin", "POST", "/api/users",
        R"({"username": " ed ", "password": "x", "role": "boss"})", 400,
        "Invalid role. Must be admin, editor, or viewer");
    row("duplicate after trimming", "admin", "POST", "/api/users", R"({"username": " ed ", "password": "x"})",
        409, "Username already exists");
    row("other user before body", "viewer", "PUT", "/api/users/{target}", R"({"role": "admin"})", 403,
        "Cannot update other users");
    // The role value is null, yet a viewer gets the admin-only refusal. The mere presence of the
    // "role" key triggers the check.
    row("role key even when null", "viewer", "PUT", "/api/users/{viewer}", R"({"role": null})", 403,
        "Only admins can change roles");
    // The id "nobody" does not exist, but the invalid role is reported before the user is looked
    // up.
    row("invalid role before unknown id", "admin", "PUT", "/api/users/nobody", R"({"role": "boss"})", 400,
        "Invalid role");
    row("unknown user to update", "admin", "PUT", "/api/users/nobody", "{}", 404, "User not found");
    row("deactivate: role first", "editor", "DELETE", "/api/users/{editor}", "", 403,
        "Admin access required");
    row("deactivate yourself", "admin", "DELETE", "/api/users/{admin}", "", 400,
        "Cannot deactivate yourself");
    row("deactivate unknown", "admin", "DELETE", "/api/users/nobody", "", 404, "User not found");
    row("unknown user to read", "viewer", "GET", "/api/users/nobody", "", 404, "User not found");
    row("login without password", "signed out", "POST", "/api/auth/login", R"({"username": "vi"})", 400,
        "Missing username or password");
    row("login wrong password", "signed out", "POST", "/api/auth/login",
        R"({"username": "vi", "password": "nope"})", 401, "Invalid username or password");
    row("login unknown user", "signed out", "POST", "/api/auth/login",
        R"({"username": "nobody", "password": "vi-pass"})", 401, "Invalid username or password");
    // A viewer posting an unreadable body gets the role refusal, not a parse error.
    row("viewer creating group", "viewer", "POST", "/api/groups", "not json", 403,
        "Viewers cannot create groups");
    row("blank group name", "editor", "POST", "/api/groups", R"({"name": "  "})", 400, "Missing group name");
    row("duplicate group name", "editor", "POST", "/api/groups", R"({"name": " team "})", 409,
        "Group name already exists");
    // A non-string name gets its own message rather than "Missing group name". Type checking and
    // blank checking are separate cases.
    row("group name of another type", "editor", "POST", "/api/groups", R"({"name": 5})", 400, "Invalid name");
    // For a viewer, the unknown group still yields 403 rather than 404. The role check comes
    // before the existence check here, while an editor on the same path reaches 404.
    row("viewer updating unknown group", "viewer", "PUT", "/api/groups/nobody", "{}", 403,
        "Insufficient permissions");
    row("unknown group to update", "editor", "PUT", "/api/groups/nobody", "{}", 404, "Group not found");
    // "taken" is created by checkOrder itself before each request, so this rename meets an
    // existing name.
    row("renaming onto a taken name", "editor", "PUT", "/api/groups/{group}", R"({"name": "taken"})", 409,
        "Group name already exists");
    row("unknown group to read", "viewer", "GET", "/api/groups/nobody", "", 404, "Group not found");
    row("editor deleting unknown group", "editor", "DELETE", "/api/groups/nobody", "", 403,
        "Admin access required");
    row("unknown group to delete", "admin", "DELETE", "/api/groups/nobody", "", 404, "Group not found");
    row("viewer adding member", "viewer", "POST", "/api/groups/nobody/members", "{}", 403,
        "Insufficient permissions");
    // A blank user_id is rejected before the unknown group is looked up. With a real user_id, the
    // next row shows the group lookup precedes the user lookup.
    row("missing user_id before group", "editor", "POST", "/api/groups/nobody/members",
        R"({"user_id": " "})", 400, "Missing user_id");
    row("unknown group before user", "editor", "POST", "/api/groups/nobody/members",
        R"({"user_id": "nobody"})", 404, "Group not found");
    row("unknown member", "editor", "POST", "/api/groups/{group}/members", R"({"user_id": "nobody"})", 404,
        "User not found");
    row("viewer removing member", "viewer", "DELETE", "/api/groups/{group}/members/{target}", "", 403,
        "Insufficient permissions");
    row("viewer sharing", "viewer", "POST", "/api/shares", "not json", 403, "Viewers cannot share");
    // entity_type is bogus, but the missing entity_id is reported first, so presence is checked
    // before the type is validated.
    row("missing entity id before type", "editor", "POST", "/api/shares", R"({"entity_type": "bogus"})",
        400, "Missing entity_type or entity_id");
    row("bad share type", "editor", "POST", "/api/shares", R"({"entity_type": "bogus", "entity_id": "X"})",
        400, "Invalid entity_type. Must be draft, package, or collection");
    // An empty shared_with_user counts as no recipient. The recipient rule fires before the
    // invalid permission "own" is looked at.
    row("no recipient before permission", "editor", "POST", "/api/shares",
        R"({"entity_type": "collection", "entity_id": "X", "shared_with_user": "", "permission": "own"})",
        400, "Must specify shared_with_user or shared_with_group");
    row("bad permission", "editor", "POST", "/api/shares",
        R"({"entity_type": "draft", "entity_id": "X", "shared_with_user": "{target}", "permission": "own"})",
        400, "Invalid permission. Must be view, comment, or edit");
    row("share with unknown user", "editor", "POST", "/api/shares",
        R"({"entity_type": "draft", "entity_id": "X", "shared_with_user": "nobody"})", 400,
        "Unknown shared_with_user");
    row("share with unknown group", "editor", "POST", "/api/shares",
        R"({"entity_type": "draft", "entity_id": "X", "shared_with_group": "nobody"})", 400,
        "Unknown shared_with_group");
    // Unlike groups, an unknown share gives 404 even to a viewer. Share existence is checked
    // before rights.
    row("unknown share before rights", "viewer", "DELETE", "/api/shares/nobody", "", 404, "Share not found");
    row("someone else's share", "viewer", "DELETE", "/api/shares/{share}", "", 403,
        "Insufficient permissions");
    row("comment without entity", "viewer", "POST", "/api/comments", R"({"content": "c"})", 400,
        "Missing entity_type or entity_id");
    // Blank content is rejected before entity_type "collection" is refused. The next row shows
    // collections are refused when the content is present.
    row("content before type", "viewer", "POST", "/api/comments",
        R"({"entity_type": "collection", "entity_id": "X", "content": "  "})", 400, "Missing content");
    row("collections take no comments", "editor", "POST", "/api/comments",
        R"({"entity_type": "collection", "entity_id": "X", "content": "c"})", 400,
        "Invalid entity_type. Must be draft or package");
    // The viewer has no comment right on OTHER.md, and that 403 wins over the parent id "nobody"
    // being unknown.
    row("permission before parent", "viewer", "POST", "/api/comments",
        R"({"entity_type": "draft", "entity_id": "OTHER.md", "content": "c", "parent_id": "nobody"})", 403,
        "No comment permission on this entity");
    // On IDEA.md the viewer may comment, as in the role matrix, so the request gets as far as the
    // parent lookup and fails there with 404.
    row("unknown parent", "viewer", "POST", "/api/comments",
        R"({"entity_type": "draft", "entity_id": "IDEA.md", "content": "c", "parent_id": "nobody"})", 404,
        "Parent comment not found");
    row("listing needs both parameters", "viewer", "GET", "/api/comments?entity=draft", "", 400,
        "Missing entity or id query parameter");
    // An unknown comment gives 404 even with an unreadable body, so the lookup precedes body
    // parsing.
    row("unknown comment to edit", "viewer", "PUT", "/api/comments/nobody", "not json", 404,
        "Comment not found");
    // Editing someone else's comment is refused before the empty content is checked.
    row("rights before content", "viewer", "PUT", "/api/comments/{comment}", R"({"content": ""})", 403,
        "Cannot edit another user's comment");
    row("blank new content", "editor", "PUT", "/api/comments/{comment}", R"({"content": "  "})", 400,
        "Missing content");
    row("unknown comment to delete", "viewer", "DELETE", "/api/comments/nobody", "", 404,
        "Comment not found");
    row("someone else's comment", "viewer", "DELETE", "/api/comments/{comment}", "", 403,
        "Cannot delete another user's comment");
}

// Asserts the status and that the whole reply body is exactly one "error" key with the expected
// text, so no extra fields slip into refusals.
void TestUsersRoutes::checkOrder()
{
    QFETCH(QString, caller);
    QFETCH(QByteArray, method);
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    UsersFixture f;
    const UsersWorld w = f.populate();
    // Created for the "renaming onto a taken name" row, which needs a second group with a known
    // name.
    f.service().createGroup(w.adminId, std::nullopt, QStringLiteral("taken"));
    // Counted with a limit of 1000, so that the whole log of a populated world fits. Every refused
    // request must leave this count unchanged.
    const size_t activityBefore = f.service().getRecentActivity(1000, 0).size();
    const HttpReply reply =
        f.callRaw(method, w.fill(target), tokenFor(w, caller), w.fill(QString::fromUtf8(body)).toUtf8());
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json(), (Json{{"error", sstr(error)}}));
    // A refused request changes nothing that shows in the log.
    QCOMPARE(f.service().getRecentActivity(1000, 0).size(), activityBefore);
}

// Checks Content-Type on a success, on a 401 refusal with no token, and on a 400 caused by the
// body.
void TestUsersRoutes::everyReplyIsJson()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    const HttpReply ok = f.call("GET", QStringLiteral("/api/users"), w.viewerToken);
    QCOMPARE(ok.header("Content-Type"), QByteArray("application/json"));
    const HttpReply refused = f.call("GET", QStringLiteral("/api/users"));
    QCOMPARE(refused.header("Content-Type"), QByteArray("application/json"));
    // A body that is not a JSON object is refused, as JSON too.
    const HttpReply broken = f.callRaw("POST", QStringLiteral("/api/groups"), w.editorToken, "[1, 2]");
    QCOMPARE(broken.status, 400);
    QCOMPARE(broken.json(), (Json{{"error", "The request body must be a JSON object"}}));
    QCOMPARE(broken.header("Content-Type"), QByteArray("application/json"));
}

// Entries a viewer may read: their own actions and what happened to ideas shared with them;
// never the names of others' ideas, nor names from refused requests.
void TestUsersRoutes::activityFeedShowsAViewerOnlyWhatTheyMayOpen()
{
    UsersFixture f;
    const UsersWorld w = f.populate();
    users::UsersService &s = f.service();
    // The editor acts on IDEA.md, which the viewer may read by share. SECRET_PLAN.md is not shared
    // with them.
    s.logActivity(QStringLiteral("update"), w.editorId, QStringLiteral("draft"), QStringLiteral("IDEA.md"));
    s.logActivity(QStringLiteral("update"), w.editorId, QStringLiteral("draft"), QStringLiteral("SECRET_PLAN.md"));
    // A path-like entity id logged by another user. It must never reach the viewer, although
    // editors see it verbatim at the end.
    s.logActivity(QStringLiteral("view"), w.targetId, QStringLiteral("draft"), QStringLiteral("../../murvelbox_config.json"));
    // An entry about a user entity, made by the admin. The viewer's feed drops it as well.
    s.logActivity(QStringLiteral("create"), w.adminId, QStringLiteral("user"), w.targetId);
    // The viewer's own action, visible to them whatever the entity.
    s.logActivity(QStringLiteral("view"), w.viewerId, QStringLiteral("draft"), QStringLiteral("OWN_LOOK.md"));

    // Returns the "activity" array of one GET on the feed with the given token and query string.
    const auto feed = [&](const QString &token, const QString &query) {
        return f.call("GET", QStringLiteral("/api/activity") + query, token).json()["activity"];
    };
    // Keeps only string entity_id values, so entries without an entity, such as a login, drop out.
    // The list is sorted so the feed's order does not matter.
    const auto entities = [&](const QString &token, const QString &query) {
        QStringList ids;
        for (const Json &entry : feed(token, query)) {
            if (entry["entity_id"].is_string())
                ids.append(qstr(entry["entity_id"].get<std::string>()));
        }
        ids.sort();
        return ids;
    };
    // Of the five logged entries, only the shared idea and the viewer's own one survive.
    QCOMPARE(entities(w.viewerToken, QString()), (QStringList{"IDEA.md", "OWN_LOOK.md"}));
    // Asking directly for an unshared idea gives an empty list rather than its entries.
    QCOMPARE(entities(w.viewerToken, QStringLiteral("?entity=draft&id=SECRET_PLAN.md")), QStringList{});
    // Filtering by the editor still hides SECRET_PLAN.md and keeps only the shared idea.
    QCOMPARE(entities(w.viewerToken, QStringLiteral("?user=") + w.editorId), QStringList{"IDEA.md"});
    // Paging counts only what the viewer sees: their login and the two entries above.
    QCOMPARE(feed(w.viewerToken, QStringLiteral("?limit=1&offset=1")).size(), size_t(1));
    // The viewer sees three entries. Skipping two with a limit of 5 leaves 1, and skipping three
    // leaves 0, so the hidden entries take no place in the paging.
    QCOMPARE(feed(w.viewerToken, QStringLiteral("?limit=5&offset=2")).size(), size_t(1));
    QCOMPARE(feed(w.viewerToken, QStringLiteral("?limit=5&offset=3")).size(), size_t(0));
    // Editors and admins read the whole feed, as before.
    const QStringList all = entities(w.editorToken, QStringLiteral("?limit=100"));
    QVERIFY(all.contains(QStringLiteral("SECRET_PLAN.md")));
    QVERIFY(all.contains(QStringLiteral("../../murvelbox_config.json")));
}

QTEST_GUILESS_MAIN(TestUsersRoutes)
#include "test_users_routes.moc"
