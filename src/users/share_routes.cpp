// Shares of ideas with users and groups.
#include "common/sql_rows.h"
#include "users_api.h"

namespace murvel::users {
namespace {

// Exact, case-sensitive match against the three types an idea can be shared as, so a value like
// "Draft" is refused with 400 by createShareRoute.
bool isShareableType(const QString &type)
{
    return type == QLatin1String("draft") || type == QLatin1String("package")
        || type == QLatin1String("collection");
}

// Exact, case-sensitive match against the three permission levels a share can carry.
bool isPermission(const QString &permission)
{
    return permission == QLatin1String("view") || permission == QLatin1String("comment")
        || permission == QLatin1String("edit");
}

} // namespace

// Checks run in a fixed order: the caller must be signed in, and viewers are refused with 403
// before the body is read; then the fields are validated, the target user and group must exist,
// the share is stored, and it is logged. Both shared_with_user and shared_with_group may be given
// at once, and both are passed to shareEntity.
QCoro::Task<http::Response> createShareRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    if (isViewer(caller))
        throw ApiError(403, QStringLiteral("Viewers cannot share"));
    const Json body = co_await readJsonObject(request);
    const QString entityType = trimmedText(body, "entity_type");
    const QString entityId = trimmedText(body, "entity_id");
    // nonEmptyText turns "" into nothing, so a body with only empty target fields fails the check
    // that follows with "Must specify shared_with_user or shared_with_group".
    const std::optional<QString> withUser = nonEmptyText(body, "shared_with_user");
    const std::optional<QString> withGroup = nonEmptyText(body, "shared_with_group");
    // Only an absent or null permission defaults to "view"; an explicit "" reaches isPermission
    // and is refused.
    const QString permission = optionalText(body, "permission").value_or(QStringLiteral("view"));
    if (entityType.isEmpty() || entityId.isEmpty())
        throw ApiError(400, QStringLiteral("Missing entity_type or entity_id"));
    if (!isShareableType(entityType))
        throw ApiError(400, QStringLiteral("Invalid entity_type. Must be draft, package, or collection"));
    if (!withUser && !withGroup)
        throw ApiError(400, QStringLiteral("Must specify shared_with_user or shared_with_group"));
    if (!isPermission(permission))
        throw ApiError(400, QStringLiteral("Invalid permission. Must be view, comment, or edit"));
    UsersService &users = store(api);
    // Checked here so that a wrong id is a clear reply rather than a failed foreign key.
    if (withUser && !users.getUser(*withUser))
        throw ApiError(400, QStringLiteral("Unknown shared_with_user"));
    if (withGroup && !users.getGroup(*withGroup))
        throw ApiError(400, QStringLiteral("Unknown shared_with_group"));
    const Json share =
        users.shareEntity(entityId, entityType, permission, idOf(caller), withGroup, withUser);
    Json details = Json::object();
    details["shared_with_user"] = textOrNull(withUser);
    details["shared_with_group"] = textOrNull(withGroup);
    details["permission"] = sstr(permission);
    users.logActivity(QStringLiteral("share"), idOf(caller), entityType, entityId, details);
    co_return http::Response::json(share, 201);
}

// Both query values must be non-empty to list one entity's shares, and only after the caller
// passes the view check. With either one missing, for example ?entity=draft alone, the reply falls
// back to the shares made to the caller.
QCoro::Task<http::Response> listSharesRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const std::optional<QString> entityType = queryText(request, "entity");
    const std::optional<QString> entityId = queryText(request, "id");
    if (entityType && entityId)
        requireView(api, caller, *entityType, *entityId);
    Json reply = Json::object();
    reply["shares"] = entityType && entityId
        ? store(api).getSharesForEntity(*entityType, *entityId)
        : store(api).getSharedWithUser(idOf(caller));
    co_return http::Response::json(reply);
}

QCoro::Task<http::Response> deleteShareRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const QString id = routeParam(request, "id");
    UsersService &users = store(api);
    const std::optional<Json> share = users.getShare(id);
    if (!share)
        throw ApiError(404, QStringLiteral("Share not found"));
    // Only the user who made the share, or an admin, may remove it.
    if (textOf(*share, "shared_by") != idOf(caller) && !isAdmin(caller))
        throw ApiError(403, QStringLiteral("Insufficient permissions"));
    users.unshare(id);
    // Logged with "share" as the entity type and the share's own id, not the shared entity's.
    users.logActivity(QStringLiteral("delete"), idOf(caller), QStringLiteral("share"), id);
    co_return statusReply("unshared", id);
}

} // namespace murvel::users
