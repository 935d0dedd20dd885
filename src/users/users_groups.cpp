/*
 * Stores groups and their memberships. Groups are created, read, renamed and deleted in the groups
 * table, and users are linked to groups through group_members. Group lists are ordered by name and
 * member lists by username.
 */
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "users_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace murvel::users {

// Returns the inserted object as built, with a null description when none is given.
Json UsersService::createGroup(const QString &creatorId, const std::optional<QString> &description,
                               const QString &name)
{
    Json group = Json::object();
    group["id"] = sstr(generateUuid4());
    group["name"] = sstr(name);
    group["description"] = textOrNull(description);
    group["created_by"] = sstr(creatorId);
    group["created_at"] = sstr(nowIso());
    insertRow(_database(), "groups", group);
    return group;
}

Json UsersService::listGroups()
{
    return _rows("SELECT * FROM groups ORDER BY name", {});
}

std::optional<Json> UsersService::getGroup(const QString &id)
{
    return _row("SELECT * FROM groups WHERE id = ?", {id});
}

// The inner join drops memberships whose user row no longer exists; added_at comes from the
// membership row.
Json UsersService::getGroupMembers(const QString &groupId)
{
    return _rows("SELECT u.id, u.username, u.display_name, u.role, gm.added_at "
                 "FROM group_members gm JOIN users u ON u.id = gm.user_id "
                 "WHERE gm.group_id = ? ORDER BY u.username",
                 {groupId});
}

// Only the fields given are changed, so the description cannot be set back to null here. An
// unknown id gives nullopt without writing.
std::optional<Json> UsersService::updateGroup(const QString &id,
                                              const std::optional<QString> &description,
                                              const std::optional<QString> &name)
{
    if (!getGroup(id))
        return std::nullopt;
    if (name)
        _execute("UPDATE groups SET name = ? WHERE id = ?", {*name, id});
    if (description)
        _execute("UPDATE groups SET description = ? WHERE id = ?", {*description, id});
    return getGroup(id);
}

bool UsersService::deleteGroup(const QString &id)
{
    if (!getGroup(id))
        return false;
    _execute("DELETE FROM groups WHERE id = ?", {id});
    return true;
}

void UsersService::addGroupMember(const QString &groupId, const QString &userId)
{
    // OR IGNORE turns a conflicting insert into a no-op instead of an error. Where the table has a
    // unique key on the pair, adding an existing member again changes nothing and keeps the first
    // added_at.
    _execute("INSERT OR IGNORE INTO group_members (group_id, user_id, added_at) VALUES (?, ?, ?)",
             {groupId, userId, nowIso()});
}

void UsersService::removeGroupMember(const QString &groupId, const QString &userId)
{
    // Removing a user who is not a member runs without effect and reports nothing.
    _execute("DELETE FROM group_members WHERE group_id = ? AND user_id = ?", {groupId, userId});
}

Json UsersService::getGroupsForUser(const QString &userId)
{
    // Lists only the groups the user is a member of; being the group's creator alone does not
    // count.
    return _rows("SELECT g.* FROM groups g JOIN group_members gm ON gm.group_id = g.id "
                 "WHERE gm.user_id = ? ORDER BY g.name",
                 {userId});
}

} // namespace murvel::users
