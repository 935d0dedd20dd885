// The activity log.
#include "users_api.h"

namespace murvel::users {
namespace {

qint64 queryInteger(const http::Request &request, const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = request.queryValue(QLatin1String(name)).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

QCoro::Task<http::Response> activityRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    const qint64 limit = queryInteger(request, "limit", 50);
    const qint64 offset = queryInteger(request, "offset", 0);
    const std::optional<QString> user = queryText(request, "user");
    const std::optional<QString> entityType = queryText(request, "entity");
    const std::optional<QString> entityId = queryText(request, "id");
    UsersService &users = store(api);
    Json reply = Json::object();
    if (user)
        reply["activity"] = users.getActivityForUser(*user, limit, offset);
    else if (entityType && entityId)
        reply["activity"] = users.getActivityForEntity(*entityType, *entityId, limit, offset);
    else
        reply["activity"] = users.getRecentActivity(limit, offset);
    co_return http::Response::json(reply);
}

} // namespace murvel::users
