/*
 * Issues, checks and ends login sessions. createSession stores only a digest of a random token,
 * with an expiry kSessionLifetimeSeconds after the store's clock, and hands the plain token to the
 * caller. validateSession digests the presented token, looks it up, deletes rows that are expired
 * or have an unreadable expiry, and otherwise returns the user. endSession and endSessionsOf
 * delete rows by token digest or by user.
 */
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "users_service.h"

#include <QRandomGenerator>

namespace murvel::users {
namespace {

// 32 random bytes as 64 lower-case hex digits.
QString generateSessionToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// The table keeps a digest, so a copy of the database does not hand out live sessions.
QString storedTokenForm(const QString &token)
{
    return sha256Hex(token.toUtf8());
}

} // namespace

QString UsersService::createSession(const QString &userId)
{
    const QString token = generateSessionToken();
    // One clock reading serves both timestamps, so expires_at is exactly kSessionLifetimeSeconds
    // after created_at.
    const QDateTime now = _options.clock();
    _execute("INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
             {storedTokenForm(token), userId, isoUtc(now), isoUtc(now.addSecs(kSessionLifetimeSeconds))});
    return token;
}

std::optional<Json> UsersService::validateSession(const QString &token)
{
    const QString key = storedTokenForm(token);
    const std::optional<Json> session =
        _row("SELECT user_id, expires_at FROM sessions WHERE token = ?", {key});
    if (!session)
        return std::nullopt;
    const QDateTime expiresAt =
        QDateTime::fromString(qstr((*session)["expires_at"].get<std::string>()), Qt::ISODateWithMs);
    // An unparsable expiry counts as expired. The comparison is strict, so a session is still
    // accepted at the very instant it expires, and the row is deleted on the first check after
    // that.
    if (!expiresAt.isValid() || _options.clock() > expiresAt) {
        _execute("DELETE FROM sessions WHERE token = ?", {key});
        return std::nullopt;
    }
    // This can still be empty when the user row no longer exists.
    return getUser(qstr((*session)["user_id"].get<std::string>()));
}

bool UsersService::endSession(const QString &token)
{
    const QString key = storedTokenForm(token);
    // The lookup comes first so that the result can say whether a session existed.
    if (!_row("SELECT user_id FROM sessions WHERE token = ?", {key}))
        return false;
    _execute("DELETE FROM sessions WHERE token = ?", {key});
    return true;
}

void UsersService::endSessionsOf(const QString &userId, const std::optional<QString> &keepToken)
{
    if (keepToken)
        _execute("DELETE FROM sessions WHERE user_id = ? AND token <> ?", {userId, storedTokenForm(*keepToken)});
    else
        _execute("DELETE FROM sessions WHERE user_id = ?", {userId});
}

qint64 UsersService::activeAdminCount()
{
    const std::optional<Json> row = _row("SELECT COUNT(*) AS n FROM users WHERE role = 'admin' AND active = 1", {});
    // A missing row reads as zero admins.
    return row ? (*row)["n"].get<qint64>() : 0;
}

} // namespace murvel::users
