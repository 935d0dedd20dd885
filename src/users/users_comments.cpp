/*
 * Stores comments on entities. A top-level comment has a null parent_id, and a reply points to its
 * parent through parent_id. Reads join the author's username and display name, and order by
 * creation time with rowid as the tie-breaker. getCommentThreads builds one level of nesting from
 * two queries instead of one query per comment.
 */
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "users_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QHash>

namespace murvel::users {
namespace {

const std::string kCommentsWithAuthor = "SELECT c.*, u.username, u.display_name FROM comments c "
                                        "LEFT JOIN users u ON u.id = c.user_id ";

} // namespace

// Returns the inserted object as built, without the username and display_name that reads add;
// created_at and updated_at start equal.
Json UsersService::addComment(const QString &content, const QString &entityId,
                              const QString &entityType, const std::optional<QString> &parentId,
                              const QString &userId)
{
    const std::string now = sstr(nowIso());
    Json comment = Json::object();
    comment["id"] = sstr(generateUuid4());
    comment["entity_type"] = sstr(entityType);
    comment["entity_id"] = sstr(entityId);
    comment["user_id"] = sstr(userId);
    comment["content"] = sstr(content);
    comment["created_at"] = now;
    comment["updated_at"] = now;
    comment["parent_id"] = textOrNull(parentId);
    insertRow(_database(), "comments", comment);
    return comment;
}

std::optional<Json> UsersService::getComment(const QString &id)
{
    return _row("SELECT * FROM comments WHERE id = ?", {id});
}

// Returns top-level comments only; replies come from getReplies or getCommentThreads.
Json UsersService::getCommentsForEntity(const QString &entityType, const QString &entityId)
{
    return _rows(kCommentsWithAuthor
                     + "WHERE c.entity_type = ? AND c.entity_id = ? AND c.parent_id IS NULL "
                       "ORDER BY c.created_at ASC, c.rowid ASC",
                 {entityType, entityId});
}

Json UsersService::getReplies(const QString &commentId)
{
    return _rows(kCommentsWithAuthor + "WHERE c.parent_id = ? ORDER BY c.created_at ASC, c.rowid ASC",
                 {commentId});
}

// Indexes each top-level comment by id, then fetches all their replies in one query and appends
// each to its parent in creation order. Example: top-level comments A and B get positions 0 and 1,
// and a reply with parent_id B goes into threads[1]["replies"]. Replies to replies are not
// included.
Json UsersService::getCommentThreads(const QString &entityType, const QString &entityId)
{
    Json threads = getCommentsForEntity(entityType, entityId);
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < qsizetype(threads.size()); ++i) {
        threads[i]["replies"] = Json::array();
        position.insert(qstr(threads[i]["id"].get<std::string>()), i);
    }
    SQLite::Statement query(_database(),
                            kCommentsWithAuthor
                                + "WHERE c.parent_id IN (SELECT id FROM comments WHERE "
                                  "entity_type = ? AND entity_id = ? AND parent_id IS NULL) "
                                  "ORDER BY c.created_at ASC, c.rowid ASC");
    bindText(query, 1, entityType);
    bindText(query, 2, entityId);
    while (query.executeStep()) {
        Json reply = rowToMap(query);
        // A reply whose parent is not in the map gets -1 and is skipped.
        const qsizetype at = position.value(qstr(reply["parent_id"].get<std::string>()), -1);
        if (at >= 0)
            threads[at]["replies"].push_back(std::move(reply));
    }
    return threads;
}

// updated_at is refreshed and created_at is kept; an unknown id gives nullopt without writing.
std::optional<Json> UsersService::updateComment(const QString &id, const QString &content)
{
    if (!getComment(id))
        return std::nullopt;
    _execute("UPDATE comments SET content = ?, updated_at = ? WHERE id = ?", {content, nowIso(), id});
    return getComment(id);
}

// Returns false for an unknown id; otherwise removes that row.
bool UsersService::deleteComment(const QString &id)
{
    if (!getComment(id))
        return false;
    _execute("DELETE FROM comments WHERE id = ?", {id});
    return true;
}

} // namespace murvel::users
