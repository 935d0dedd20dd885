/*
 * Manages user accounts on UsersService: creating, reading, updating and deactivating rows in the
 * users table, and checking logins. Password hashing runs on _hashPool through the async hasher.
 * Every method that awaits it holds a QPointer to the service and checks it after resuming,
 * because the service can be destroyed while the hash is computed. Username lookups ignore case
 * and prefer the exact spelling. authenticate re-reads the row after each hash, and writes a
 * rehash only if the stored hash is still the one it verified.
 */
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "users_service.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QPointer>

namespace murvel::users {
namespace {

// Leaves out password_hash and salt, so rows returned by getUser and listUsers never carry
// password data.
const char *const kUserColumns =
    "SELECT id, username, display_name, role, created_at, last_login, active FROM users";

} // namespace

// New accounts start with active = 1 and created_at set to the current time.
void UsersService::_insertUser(const QString &id, const QString &username,
                               const QString &displayName, const StoredPassword &password,
                               const QString &role)
{
    Json row = Json::object();
    row["id"] = sstr(id);
    row["username"] = sstr(username);
    row["display_name"] = sstr(displayName);
    row["password_hash"] = sstr(password.hash);
    row["salt"] = sstr(password.salt);
    row["role"] = sstr(role);
    row["created_at"] = sstr(nowIso());
    row["active"] = 1;
    insertRow(_database(), "users", row);
}

// The display name falls back to the username. The hash is computed before any write. The final
// getUser reads back the row this call just inserted.
QCoro::Task<Json> UsersService::createUser(std::optional<QString> displayName, QString password,
                                           QString role, QString username)
{
    QPointer<UsersService> self(this);
    const StoredPassword stored = co_await hashPasswordAsync(_hashPool, password, _options.passwordIterations);
    if (!self)
        throw std::runtime_error("Users store is gone");
    const QString id = generateUuid4();
    _insertUser(id, username, displayName.value_or(username), stored, role);
    co_return *getUser(id);
}

std::optional<Json> UsersService::getUser(const QString &id)
{
    return _row(std::string(kUserColumns) + " WHERE id = ?", {id});
}

std::optional<Json> UsersService::getUserByUsername(const QString &username)
{
    // Without case, the exact spelling first where older accounts differ only in case.
    return _row(std::string(kUserColumns) + " WHERE username = ? COLLATE NOCASE ORDER BY username = ? DESC LIMIT 1",
                {username, username});
}

Json UsersService::listUsers(bool includeInactive)
{
    // Inactive accounts are hidden unless includeInactive is set.
    const std::string sql = std::string(kUserColumns)
        + (includeInactive ? "" : " WHERE active = 1") + " ORDER BY username";
    return _rows(sql, {});
}

QCoro::Task<std::optional<Json>> UsersService::updateUser(QString id,
                                                          std::optional<QString> displayName,
                                                          std::optional<QString> password,
                                                          std::optional<QString> role)
{
    // An unknown id gives nullopt before any hashing is done.
    if (!_row("SELECT * FROM users WHERE id = ?", {id}))
        co_return std::nullopt;
    // Hash before the first write, so the changes land together after the only suspension.
    std::optional<StoredPassword> fresh;
    if (password) {
        QPointer<UsersService> self(this);
        fresh = co_await hashPasswordAsync(_hashPool, *password, _options.passwordIterations);
        if (!self)
            throw std::runtime_error("Users store is gone");
    }
    if (displayName)
        _execute("UPDATE users SET display_name = ? WHERE id = ?", {*displayName, id});
    if (role)
        _execute("UPDATE users SET role = ? WHERE id = ?", {*role, id});
    // The hash and its salt change in one statement, so the row never pairs a new hash with an old
    // salt.
    if (fresh)
        _execute("UPDATE users SET password_hash = ?, salt = ? WHERE id = ?", {fresh->hash, fresh->salt, id});
    co_return getUser(id);
}

// Returns false only for an unknown id; deactivating an already inactive user still succeeds.
// Deleting the user's sessions ends any logins already open.
bool UsersService::deactivateUser(const QString &id)
{
    if (!_row("SELECT id FROM users WHERE id = ?", {id}))
        return false;
    _execute("UPDATE users SET active = 0 WHERE id = ?", {id});
    _execute("DELETE FROM sessions WHERE user_id = ?", {id});
    return true;
}

QCoro::Task<std::optional<Json>> UsersService::authenticate(QString username, QString password)
{
    // Only active accounts can log in. SELECT * is needed here because kUserColumns omits the hash
    // and salt.
    const std::optional<Json> row = _row("SELECT * FROM users WHERE username = ? COLLATE NOCASE AND active = 1 "
                                         "ORDER BY username = ? DESC LIMIT 1",
                                         {username, username});
    if (!row)
        co_return std::nullopt;
    const QString id = qstr((*row)["id"].get<std::string>());
    const StoredPassword stored{qstr((*row)["password_hash"].get<std::string>()),
                                qstr((*row)["salt"].get<std::string>())};
    // Read once, so verifying and rehashing use the same count even if the options change during
    // the awaits.
    const int iterations = _options.passwordIterations;

    QPointer<UsersService> self(this);
    const PasswordCheck check = co_await verifyPasswordAsync(_hashPool, password, stored, iterations);
    // The user may have been deactivated or given a new password while the hash was computed.
    if (!self || !self->isOpen() || !check.matches || !_credentialsUnchanged(id, stored.hash))
        co_return std::nullopt;
    // Only reached after a match; for example, a hash in the older SHA-256 form is rewritten as
    // PBKDF2 with the configured iteration count.
    if (check.needsRehash) {
        const StoredPassword fresh = co_await hashPasswordAsync(_hashPool, password, iterations);
        if (!self || !self->isOpen() || !_credentialsUnchanged(id, stored.hash))
            co_return std::nullopt;
        // The update is conditional on the old hash, so a password changed by another request
        // during the rehash is not overwritten.
        _replacePassword(id, fresh, stored.hash);
    }
    _setLastLogin(id);
    co_return getUser(id);
}

// True only if the user still exists, is still active and still has exactly this hash.
bool UsersService::_credentialsUnchanged(const QString &id, const QString &hash)
{
    return _row("SELECT 1 FROM users WHERE id = ? AND password_hash = ? AND active = 1", {id, hash})
        .has_value();
}

void UsersService::_replacePassword(const QString &id, const StoredPassword &fresh,
                                    const QString &oldHash)
{
    _execute("UPDATE users SET password_hash = ?, salt = ? WHERE id = ? AND password_hash = ?",
             {fresh.hash, fresh.salt, id, oldHash});
}

void UsersService::_setLastLogin(const QString &id)
{
    _execute("UPDATE users SET last_login = ? WHERE id = ?", {nowIso(), id});
}

} // namespace murvel::users
