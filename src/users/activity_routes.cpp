// The activity log. Admins and editors read all of it; anyone else reads their own actions and
// what happened to ideas they may open, never names of others they may not.
#include "users_api.h"

#include <functional>
#include <limits>

namespace murvel::users {
namespace {

// Rows read at a time while the entries a caller may see are picked out.
constexpr qint64 kBatch = 200;

qint64 queryInteger(const http::Request &request, const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = request.queryValue(QLatin1String(name)).toLongLong(&ok);
    return ok ? value : fallback;
}

bool readsEverything(const Json &caller)
{
    const QString role = textOf(caller, "role");
    return role == QLatin1String("admin") || role == QLatin1String("editor");
}

bool isIdea(const QString &entityType)
{
    return entityType == QLatin1String("draft") || entityType == QLatin1String("package")
        || entityType == QLatin1String("collection");
}

using ActivityPage = std::function<Json(qint64 limit, qint64 offset)>;

// One page of the entries `caller` may see, `offset` counted among those entries alone.
Json visiblePage(UsersService &users, const Json &caller, const ActivityPage &page, qint64 limit, qint64 offset)
{
    const QString self = idOf(caller);
    const auto visible = [&](const Json &entry) {
        if (textOf(entry, "user_id") == self)
            return true;
        const QString type = textOf(entry, "entity_type");
        return isIdea(type) && users.canUserView(textOf(entry, "entity_id"), type, self);
    };
    Json picked = Json::array();
    qint64 skipped = 0;
    for (qint64 from = 0; qint64(picked.size()) < limit; from += kBatch) {
        const Json rows = page(kBatch, from);
        for (const Json &entry : rows) {
            if (!visible(entry))
                continue;
            if (skipped < offset) {
                ++skipped;
                continue;
            }
            picked.push_back(entry);
            if (qint64(picked.size()) == limit)
                break;
        }
        if (qint64(rows.size()) < kBatch)
            break;
    }
    return picked;
}

} // namespace

QCoro::Task<http::Response> activityRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const qint64 limit = queryInteger(request, "limit", 50);
    const qint64 offset = queryInteger(request, "offset", 0);
    const std::optional<QString> user = queryText(request, "user");
    const std::optional<QString> entityType = queryText(request, "entity");
    const std::optional<QString> entityId = queryText(request, "id");
    UsersService &users = store(api);
    ActivityPage page;
    if (user)
        page = [&](qint64 n, qint64 from) { return users.getActivityForUser(*user, n, from); };
    else if (entityType && entityId)
        page = [&](qint64 n, qint64 from) { return users.getActivityForEntity(*entityType, *entityId, n, from); };
    else
        page = [&](qint64 n, qint64 from) { return users.getRecentActivity(n, from); };
    Json reply = Json::object();
    // A negative limit reads to the end, as SQLite's LIMIT does.
    reply["activity"] = readsEverything(caller)
        ? page(limit, offset)
        : visiblePage(users, caller, page, limit < 0 ? std::numeric_limits<qint64>::max() : limit, std::max<qint64>(0, offset));
    co_return http::Response::json(reply);
}

} // namespace murvel::users
