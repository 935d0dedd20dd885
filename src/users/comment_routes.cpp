// Threaded comments on ideas.
#include "users_api.h"

namespace murvel::users {
namespace {

// Only drafts and packages take comments; a collection, or any other type, is refused with 400.
bool isCommentableType(const QString &type)
{
    return type == QLatin1String("draft") || type == QLatin1String("package");
}

// The comment named in the path, when the caller wrote it or is an admin.
Json ownComment(UsersApi &api, const http::Request &request, const Json &caller, const char *verb)
{
    std::optional<Json> comment = store(api).getComment(routeParam(request, "id"));
    if (!comment)
        throw ApiError(404, QStringLiteral("Comment not found"));
    if (textOf(*comment, "user_id") != idOf(caller) && !isAdmin(caller))
        throw ApiError(403, QStringLiteral("Cannot %1 another user's comment").arg(QLatin1String(verb)));
    return std::move(*comment);
}

} // namespace

// Checks run in a fixed order: required fields, then type, then canUserAccess on the idea, then
// the parent comment. Writing needs canUserAccess, not just view rights.
QCoro::Task<http::Response> createCommentRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const Json body = co_await readJsonObject(request);
    const QString entityType = trimmedText(body, "entity_type");
    const QString entityId = trimmedText(body, "entity_id");
    const QString content = trimmedText(body, "content");
    const std::optional<QString> parentId = nonEmptyText(body, "parent_id");
    if (entityType.isEmpty() || entityId.isEmpty())
        throw ApiError(400, QStringLiteral("Missing entity_type or entity_id"));
    if (content.isEmpty())
        throw ApiError(400, QStringLiteral("Missing content"));
    if (!isCommentableType(entityType))
        throw ApiError(400, QStringLiteral("Invalid entity_type. Must be draft or package"));
    UsersService &users = store(api);
    if (!users.canUserAccess(entityId, entityType, idOf(caller)))
        throw ApiError(403, QStringLiteral("No comment permission on this entity"));
    // An absent parent_id makes a top-level comment. A given one must exist and sit on the same
    // idea.
    if (parentId) {
        const std::optional<Json> parent = users.getComment(*parentId);
        if (!parent)
            throw ApiError(404, QStringLiteral("Parent comment not found"));
        // A reply stays in its own thread: the right to comment on one idea opens no other.
        if (textOf(*parent, "entity_type") != entityType || textOf(*parent, "entity_id") != entityId)
            throw ApiError(400, QStringLiteral("Parent comment belongs to another entity"));
    }
    const Json comment = users.addComment(content, entityId, entityType, parentId, idOf(caller));
    Json details = Json::object();
    // The log entry names the idea as its entity, and the new comment's id goes into the details.
    details["comment_id"] = comment["id"];
    users.logActivity(QStringLiteral("comment"), idOf(caller), entityType, entityId, details);
    co_return http::Response::json(comment, 201);
}

QCoro::Task<http::Response> listCommentsRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const std::optional<QString> entityType = queryText(request, "entity");
    const std::optional<QString> entityId = queryText(request, "id");
    if (!entityType || !entityId)
        throw ApiError(400, QStringLiteral("Missing entity or id query parameter"));
    // Reading needs view permission. The entity type is not restricted to the commentable ones
    // here.
    requireView(api, caller, *entityType, *entityId);
    Json reply = Json::object();
    reply["comments"] = store(api).getCommentThreads(*entityType, *entityId);
    co_return http::Response::json(reply);
}

QCoro::Task<http::Response> updateCommentRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    // Ownership is checked before the body is read, so someone else's comment is refused without
    // parsing.
    const Json comment = ownComment(api, request, caller, "edit");
    const Json body = co_await readJsonObject(request);
    const QString content = trimmedText(body, "content");
    if (content.isEmpty())
        throw ApiError(400, QStringLiteral("Missing content"));
    // A second 404 covers the comment vanishing after ownComment found it.
    const std::optional<Json> updated = store(api).updateComment(idOf(comment), content);
    if (!updated)
        throw ApiError(404, QStringLiteral("Comment not found"));
    co_return http::Response::json(*updated);
}

QCoro::Task<http::Response> deleteCommentRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const Json comment = ownComment(api, request, caller, "delete");
    UsersService &users = store(api);
    // The result is not inspected; the delete is logged with the comment itself as the entity.
    users.deleteComment(idOf(comment));
    users.logActivity(QStringLiteral("delete"), idOf(caller), QStringLiteral("comment"),
                      idOf(comment));
    co_return statusReply("deleted", idOf(comment));
}

} // namespace murvel::users
