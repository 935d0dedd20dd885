/*
 * Provides the helpers that route handlers share: access to the open store, the signed-in user,
 * role and view checks, reading the body and query, and a uniform status reply. Failures are
 * thrown as ApiError, or BadRequest for a malformed body, carrying the status the reply should
 * use.
 */
#include "users_api.h"

#include <stdexcept>

namespace murvel::users {

UsersService &store(const UsersApi &api)
{
    // The QPointer is null once the service object is destroyed; a closed but live service also
    // gives 503.
    if (!api.service || !api.service->isOpen())
        throw ApiError(503, QStringLiteral("Users service not available"));
    return *api.service;
}

Json requireUser(const UsersApi &api, const http::Request &request)
{
    std::optional<Json> user = api.sessionOf(request);
    if (!user)
        throw ApiError(401, QStringLiteral("Unauthorized"));
    return std::move(*user);
}

void keepAnAdministrator(UsersService &users, const Json &user)
{
    // A user record without "active" counts as inactive and never blocks the change. A count of 1
    // or fewer means this user is the only active admin. Example: with two active admins the count
    // is 2, so one of them may be demoted.
    if (isAdmin(user) && user.value("active", 0) == 1 && users.activeAdminCount() <= 1)
        throw ApiError(409, QStringLiteral("Cannot remove the last administrator"));
}

QCoro::Task<Json> readJsonObject(http::Request &request)
{
    const QByteArray body = co_await request.readBody();
    // A body of only whitespace is treated as {}. Arrays, numbers and unparsable text are refused.
    if (body.trimmed().isEmpty())
        co_return Json::object();
    std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        throw BadRequest(QStringLiteral("The request body must be a JSON object"));
    co_return std::move(*parsed);
}

std::optional<QString> optionalText(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    // A present member of another type, such as 5, is a client error rather than being treated as
    // absent.
    if (!it->is_string())
        throw ApiError(400, QStringLiteral("Invalid ") + QLatin1String(key));
    return qstr(it->get<std::string>());
}

QString trimmedText(const Json &body, const char *key)
{
    // Absent and null both come back as an empty string.
    return optionalText(body, key).value_or(QString()).trimmed();
}

std::optional<QString> nonEmptyText(const Json &body, const char *key)
{
    // Not trimmed, so a value of " " is still returned.
    std::optional<QString> text = optionalText(body, key);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

QString textOf(const Json &record, const char *key)
{
    auto it = record.find(key);
    // A missing member, or one that is not a string such as a numeric id, gives empty text.
    if (it == record.end() || !it->is_string())
        return {};
    return qstr(it->get<std::string>());
}

void requireAdmin(const Json &caller)
{
    if (!isAdmin(caller))
        throw ApiError(403, QStringLiteral("Admin access required"));
}

void requireView(const UsersApi &api, const Json &caller, const QString &entityType, const QString &entityId)
{
    if (!store(api).canUserView(entityId, entityType, idOf(caller)))
        throw ApiError(403, QStringLiteral("No access to this %1").arg(entityType));
}

bool isRole(const QString &role)
{
    return role == QLatin1String("admin") || role == QLatin1String("editor")
        || role == QLatin1String("viewer");
}

http::Response statusReply(const char *status, const QString &id)
{
    Json reply = Json::object();
    reply["status"] = status;
    reply["id"] = sstr(id);
    return http::Response::json(reply);
}

QString routeParam(const http::Request &request, const char *name)
{
    return request.params.value(QLatin1String(name));
}

std::optional<QString> queryText(const http::Request &request, const char *name)
{
    const QString value = request.queryValue(QLatin1String(name));
    // An empty value such as ?id= is treated the same as a missing parameter.
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace murvel::users
