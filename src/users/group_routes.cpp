// Groups and their members.
#include "common/sql_rows.h"
#include "users_api.h"

namespace murvel::users {
namespace {

// Shared 403 message for the group-changing routes that refuse viewers.
const QString kInsufficient = QStringLiteral("Insufficient permissions");

void requireNotViewer(const Json &caller, const QString &message)
{
    // Only callers that isViewer matches are refused; other roles pass on to the route.
    if (isViewer(caller))
        throw ApiError(403, message);
}

// Membership changes are logged as an "update" of the group, told apart by "action": "add_member"
// or "remove_member".
Json memberDetails(const char *action, const QString &memberId)
{
    Json details = Json::object();
    details["action"] = action;
    details["member_id"] = sstr(memberId);
    return details;
}

Json memberReply(const char *status, const QString &groupId, const QString &userId)
{
    Json reply = Json::object();
    reply["status"] = status;
    reply["group_id"] = sstr(groupId);
    reply["user_id"] = sstr(userId);
    return reply;
}

// A name already taken is the caller's mistake, not a server fault.
template<typename Change>
auto uniqueName(Change change)
{
    // Wraps a store call so that a unique-constraint violation on the group name reaches the
    // client as 409.
    return translateStoreError(change, &isUniqueViolation, 409,
                               QStringLiteral("Group name already exists"));
}

} // namespace

QCoro::Task<http::Response> createGroupRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireNotViewer(caller, QStringLiteral("Viewers cannot create groups"));
    const Json body = co_await readJsonObject(request);
    const QString name = trimmedText(body, "name");
    const std::optional<QString> description = optionalText(body, "description");
    if (name.isEmpty())
        throw ApiError(400, QStringLiteral("Missing group name"));
    UsersService &users = store(api);
    // The name is trimmed and must be non-empty before the insert. The creator's id goes to
    // createGroup, and the name is recorded in the log details.
    const Json group = uniqueName([&] { return users.createGroup(idOf(caller), description, name); });
    Json details = Json::object();
    details["name"] = sstr(name);
    users.logActivity(QStringLiteral("create"), idOf(caller), QStringLiteral("group"), idOf(group),
                      details);
    co_return http::Response::json(group, 201);
}

// Any signed-in user may list groups, including viewers.
QCoro::Task<http::Response> listGroupsRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    Json reply = Json::object();
    reply["groups"] = store(api).listGroups();
    co_return http::Response::json(reply);
}

QCoro::Task<http::Response> getGroupRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    const QString id = routeParam(request, "id");
    std::optional<Json> group = store(api).getGroup(id);
    if (!group)
        throw ApiError(404, QStringLiteral("Group not found"));
    (*group)["members"] = store(api).getGroupMembers(id);
    co_return http::Response::json(*group);
}

// Viewers are refused. name and description are passed untrimmed as optional values, and renaming
// onto a taken name gives 409.
QCoro::Task<http::Response> updateGroupRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireNotViewer(caller, kInsufficient);
    const QString id = routeParam(request, "id");
    const Json body = co_await readJsonObject(request);
    const std::optional<QString> name = optionalText(body, "name");
    const std::optional<QString> description = optionalText(body, "description");
    UsersService &users = store(api);
    const std::optional<Json> group =
        uniqueName([&] { return users.updateGroup(id, description, name); });
    // An empty result from updateGroup means the group does not exist.
    if (!group)
        throw ApiError(404, QStringLiteral("Group not found"));
    users.logActivity(QStringLiteral("update"), idOf(caller), QStringLiteral("group"), id);
    co_return http::Response::json(*group);
}

QCoro::Task<http::Response> deleteGroupRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    // Deleting needs an admin, unlike the other group changes, which only refuse viewers.
    requireAdmin(caller);
    const QString id = routeParam(request, "id");
    UsersService &users = store(api);
    // Shares made to the group still point at it; they are not dropped behind anyone's back.
    const bool deleted =
        translateStoreError([&] { return users.deleteGroup(id); }, &isForeignKeyViolation, 409,
                            QStringLiteral("Group is still used by shares; unshare them first"));
    if (!deleted)
        throw ApiError(404, QStringLiteral("Group not found"));
    users.logActivity(QStringLiteral("delete"), idOf(caller), QStringLiteral("group"), id);
    co_return statusReply("deleted", id);
}

QCoro::Task<http::Response> addMemberRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireNotViewer(caller, kInsufficient);
    const QString groupId = routeParam(request, "id");
    const Json body = co_await readJsonObject(request);
    const QString userId = trimmedText(body, "user_id");
    if (userId.isEmpty())
        throw ApiError(400, QStringLiteral("Missing user_id"));
    UsersService &users = store(api);
    // Both the group and the user are looked up first, so each missing one gets its own 404 before
    // addGroupMember runs.
    if (!users.getGroup(groupId))
        throw ApiError(404, QStringLiteral("Group not found"));
    if (!users.getUser(userId))
        throw ApiError(404, QStringLiteral("User not found"));
    users.addGroupMember(groupId, userId);
    users.logActivity(QStringLiteral("update"), idOf(caller), QStringLiteral("group"), groupId,
                      memberDetails("add_member", userId));
    co_return http::Response::json(memberReply("added", groupId, userId));
}

QCoro::Task<http::Response> removeMemberRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireNotViewer(caller, kInsufficient);
    const QString groupId = routeParam(request, "id");
    const QString userId = routeParam(request, "uid");
    UsersService &users = store(api);
    // Neither the group nor the user is looked up here. The reply and the log entry say "removed"
    // whatever removeGroupMember found.
    users.removeGroupMember(groupId, userId);
    users.logActivity(QStringLiteral("update"), idOf(caller), QStringLiteral("group"), groupId,
                      memberDetails("remove_member", userId));
    co_return http::Response::json(memberReply("removed", groupId, userId));
}

} // namespace murvel::users
