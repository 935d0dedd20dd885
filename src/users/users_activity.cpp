/*
 * Records and reads the activity log. logActivity stores an optional details object as JSON text.
 * The three readers share _activity, which joins the acting user's username and display name,
 * pages newest first, and then lets _decodeDetails turn the stored text back into JSON.
 */
#include "common/sql_rows.h"
#include "users_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace murvel::users {

void UsersService::logActivity(const QString &action, const QString &userId,
                               const std::optional<QString> &entityType,
                               const std::optional<QString> &entityId,
                               const std::optional<Json> &details)
{
    Json row = Json::object();
    row["user_id"] = sstr(userId);
    row["action"] = sstr(action);
    row["entity_type"] = textOrNull(entityType);
    row["entity_id"] = textOrNull(entityId);
    // With the replace handler, invalid UTF-8 in details is substituted instead of throwing;
    // absent details are stored as NULL.
    row["details"] = details ? Json(details->dump(-1, ' ', false, Json::error_handler_t::replace))
                             : Json(nullptr);
    row["created_at"] = sstr(nowIso());
    insertRow(_database(), "activity_log", row);
}

Json UsersService::getRecentActivity(qint64 limit, qint64 offset)
{
    return _activity({}, {}, limit, offset);
}

Json UsersService::getActivityForUser(const QString &userId, qint64 limit, qint64 offset)
{
    return _activity(QStringLiteral("WHERE a.user_id = ? "), {userId}, limit, offset);
}

Json UsersService::getActivityForEntity(const QString &entityType, const QString &entityId,
                                        qint64 limit, qint64 offset)
{
    return _activity(QStringLiteral("WHERE a.entity_type = ? AND a.entity_id = ? "),
                     {entityType, entityId}, limit, offset);
}

// `where` must end with a space and put its placeholders before LIMIT and OFFSET, because those
// are bound after `args`. Example: the entity query binds type at 1, id at 2, limit at 3 and
// offset at 4.
Json UsersService::_activity(const QString &where, const QList<QString> &args, qint64 limit,
                             qint64 offset)
{
    // The LEFT JOIN keeps entries whose user row is gone, giving them a null username and
    // display_name. a.id breaks ties between entries stamped in the same millisecond.
    const QString sql = QStringLiteral("SELECT a.*, u.username, u.display_name FROM activity_log a "
                                       "LEFT JOIN users u ON u.id = a.user_id ")
        + where + QStringLiteral("ORDER BY a.created_at DESC, a.id DESC LIMIT ? OFFSET ?");
    SQLite::Statement query(_database(), sql.toStdString());
    int index = 1;
    for (const QString &arg : args)
        bindText(query, index++, arg);
    query.bind(index++, int64_t(limit));
    query.bind(index, int64_t(offset));
    return _decodeDetails(allRows(query));
}

// Text that does not parse as JSON is kept as text, and non-string details such as null are left
// untouched.
Json UsersService::_decodeDetails(Json rows)
{
    for (Json &row : rows) {
        Json &details = row["details"];
        if (!details.is_string())
            continue;
        const std::string &text = details.get_ref<const std::string &>();
        Json decoded = Json::parse(text, nullptr, false);
        if (!decoded.is_discarded())
            details = std::move(decoded);
    }
    return rows;
}

} // namespace murvel::users
