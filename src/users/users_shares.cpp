/*
 * Records shares of entities with users or groups and decides who may view or comment on an
 * entity. shareEntity inserts one share row; the readers join in user and group names and order
 * the newest first. canUserView and canUserAccess both go through _reaches with a minimum rank:
 * active admins and editors always pass, and other users need a direct share or a share to one of
 * their groups whose permission rank is at least that minimum. Permissions rank edit 2, comment 1
 * and anything else 0.
 */
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "users_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <stdexcept>

namespace murvel::users {
namespace {

int permissionRank(const std::string &permission)
{
    if (permission == "edit")
        return 2;
    if (permission == "comment")
        return 1;
    // Any other string, unknown ones included, ranks as view.
    return 0;
}

constexpr int kViewRank = 0;
constexpr int kCommentRank = 1;

bool anyShareReaches(SQLite::Statement &query, int rank)
{
    // Stops at the first row that is high enough: with rank 1, rows "view" then "comment" give
    // true on the second row.
    while (query.executeStep()) {
        if (permissionRank(query.getColumn(0).getString()) >= rank)
            return true;
    }
    return false;
}

} // namespace

Json UsersService::shareEntity(const QString &entityId, const QString &entityType,
                               const QString &permission, const QString &sharedBy,
                               const std::optional<QString> &sharedWithGroup,
                               const std::optional<QString> &sharedWithUser)
{
    // Setting both is allowed and fills both columns.
    if (!sharedWithUser && !sharedWithGroup)
        throw std::invalid_argument("Must specify sharedWithUser or sharedWithGroup");
    Json share = Json::object();
    share["id"] = sstr(generateUuid4());
    share["entity_type"] = sstr(entityType);
    share["entity_id"] = sstr(entityId);
    share["shared_by"] = sstr(sharedBy);
    share["shared_with_user"] = textOrNull(sharedWithUser);
    share["shared_with_group"] = textOrNull(sharedWithGroup);
    share["permission"] = sstr(permission);
    share["created_at"] = sstr(nowIso());
    insertRow(_database(), "shares", share);
    return share;
}

Json UsersService::getSharesForEntity(const QString &entityType, const QString &entityId)
{
    return _rows("SELECT s.*, ub.username AS shared_by_username, "
                 "uw.username AS shared_with_username, g.name AS shared_with_group_name "
                 "FROM shares s "
                 "LEFT JOIN users ub ON ub.id = s.shared_by "
                 "LEFT JOIN users uw ON uw.id = s.shared_with_user "
                 "LEFT JOIN groups g ON g.id = s.shared_with_group "
                 "WHERE s.entity_type = ? AND s.entity_id = ? "
                 "ORDER BY s.created_at DESC, s.rowid DESC",
                 {entityType, entityId});
}

Json UsersService::getSharedWithUser(const QString &userId)
{
    auto sharesWhere = [this](const char *column, const QString &value) {
        return _rows(std::string("SELECT s.*, ub.username AS shared_by_username FROM shares s "
                                 "LEFT JOIN users ub ON ub.id = s.shared_by WHERE s.")
                         + column + " = ? ORDER BY s.created_at DESC, s.rowid DESC",
                     {value});
    };
    // Direct shares come first, then each group's shares in turn, so the combined list is not
    // re-sorted by date, and an entity shared both ways appears once for each share.
    Json rows = sharesWhere("shared_with_user", userId);
    for (const Json &group : getGroupsForUser(userId)) {
        for (Json &row : sharesWhere("shared_with_group", qstr(group["id"].get<std::string>())))
            rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<Json> UsersService::getShare(const QString &id)
{
    return _row("SELECT * FROM shares WHERE id = ?", {id});
}

bool UsersService::unshare(const QString &id)
{
    if (!getShare(id))
        return false;
    _execute("DELETE FROM shares WHERE id = ?", {id});
    return true;
}

bool UsersService::canUserAccess(const QString &entityId, const QString &entityType,
                                 const QString &userId)
{
    return _reaches(entityId, entityType, userId, kCommentRank);
}

bool UsersService::canUserView(const QString &entityId, const QString &entityType,
                               const QString &userId)
{
    return _reaches(entityId, entityType, userId, kViewRank);
}

bool UsersService::_reaches(const QString &entityId, const QString &entityType,
                            const QString &userId, int rank)
{
    const std::optional<Json> user = getUser(userId);
    // An unknown or inactive user is refused before the role check, so even an inactive admin is
    // denied.
    if (!user || (*user)["active"] != 1)
        return false;
    const std::string role = (*user)["role"].get<std::string>();
    if (role == "admin" || role == "editor")
        return true;
    auto sharesWith = [&](const char *column, const QString &value) {
        // column is always one of two fixed names written in this method; only the values are
        // bound as parameters.
        SQLite::Statement query(_database(),
                                std::string("SELECT permission FROM shares WHERE entity_type = ? "
                                            "AND entity_id = ? AND ")
                                    + column + " = ?");
        bindText(query, 1, entityType);
        bindText(query, 2, entityId);
        bindText(query, 3, value);
        return anyShareReaches(query, rank);
    };
    if (sharesWith("shared_with_user", userId))
        return true;
    // Group shares are queried one group at a time and stop at the first group that reaches the
    // rank.
    for (const Json &group : getGroupsForUser(userId)) {
        if (sharesWith("shared_with_group", qstr(group["id"].get<std::string>())))
            return true;
    }
    return false;
}

} // namespace murvel::users
