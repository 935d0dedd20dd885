// User administration and login.
#include "common/sql_rows.h"
#include "users_api.h"

namespace murvel::users {
namespace {

// Qt reports an IPv4 client on a dual-stack socket as an IPv4-mapped IPv6 address (the "::ffff:"
// form). toIPv4Address sets `mapped` for both plain and mapped IPv4, so both become dotted IPv4
// text. The same client therefore always gets one throttle key.
QString clientAddress(const QHostAddress &peer)
{
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : peer.toString();
}

// Counted in UTF-16 units, as QString::size counts them, so a character outside the Basic
// Multilingual Plane uses two of the 64.
constexpr qsizetype kLongestUsername = 64;

// A name shown in lists and typed at login: of a sensible length, without control characters
// (which would also reach the activity log and the console).
void requireUsableUsername(const QString &username)
{
    if (username.size() > kLongestUsername)
        throw ApiError(400, QStringLiteral("The username is too long: at most %1 characters").arg(kLongestUsername));
    for (const QChar c : username) {
        // Other_Control covers characters such as newline and tab. Other_Format covers invisible
        // marks such as zero-width joiners, which would let two names look the same.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            throw ApiError(400, QStringLiteral("The username holds a control character"));
    }
}

// Attached to the activity entries for creating a user and for login, so the log shows the name
// even if the user row changes later.
Json usernameDetails(const QString &username)
{
    Json details = Json::object();
    details["username"] = sstr(username);
    return details;
}

} // namespace

// Permission is checked before the body is read, so a non-admin is refused without parsing
// anything. A missing role becomes "viewer".
QCoro::Task<http::Response> createUserRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireAdmin(caller);
    const Json body = co_await readJsonObject(request);
    const QString username = trimmedText(body, "username");
    const QString password = trimmedText(body, "password");
    const std::optional<QString> displayName = optionalText(body, "display_name");
    const QString role = optionalText(body, "role").value_or(QStringLiteral("viewer"));
    // The trimmedText values are already trimmed, so a username or password of only blanks counts
    // as missing here.
    if (username.isEmpty() || password.isEmpty())
        throw ApiError(400, QStringLiteral("Missing username or password"));
    requireUsableUsername(username);
    if (!isRole(role))
        throw ApiError(400, QStringLiteral("Invalid role. Must be admin, editor, or viewer"));
    // Compared without case: "ADMIN" beside "admin" is one name to a person.
    if (store(api).getUserByUsername(username))
        throw ApiError(409, QStringLiteral("Username already exists"));
    // Declared outside the try because its value is needed after it. A unique violation from the
    // insert gets the same 409 as the lookup above.
    Json created;
    try {
        // The name may be taken by another request while the password is hashed.
        created = co_await store(api).createUser(displayName, password, role, username);
    } catch (const std::exception &error) {
        if (isUniqueViolation(error))
            throw ApiError(409, QStringLiteral("Username already exists"));
        // Any other store failure propagates unchanged.
        throw;
    }
    // The admin is logged as the actor and the new user's id as the entity.
    store(api).logActivity(QStringLiteral("create"), idOf(caller), QStringLiteral("user"),
                           idOf(created), usernameDetails(username));
    co_return http::Response::json(created, 201);
}

QCoro::Task<http::Response> listUsersRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    // Only the exact text "true" passes true; "TRUE", "1" or an absent parameter all pass false.
    const bool includeInactive = request.queryValue(QStringLiteral("include_inactive"))
        == QLatin1String("true");
    Json reply = Json::object();
    reply["users"] = store(api).listUsers(includeInactive);
    co_return http::Response::json(reply);
}

// Any signed-in user may read any user by id.
QCoro::Task<http::Response> getUserRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    const std::optional<Json> user = store(api).getUser(routeParam(request, "id"));
    if (!user)
        throw ApiError(404, QStringLiteral("User not found"));
    co_return http::Response::json(*user);
}

QCoro::Task<http::Response> updateUserRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    const QString id = routeParam(request, "id");
    if (idOf(caller) != id && !isAdmin(caller))
        throw ApiError(403, QStringLiteral("Cannot update other users"));
    const Json body = co_await readJsonObject(request);
    // This checks that the key is present, not its value, so a non-admin sending "role": null is
    // refused too. For an admin, null leaves the role unchanged.
    if (body.contains("role") && !isAdmin(caller))
        throw ApiError(403, QStringLiteral("Only admins can change roles"));
    std::optional<QString> role;
    if (body.contains("role") && !body.at("role").is_null()) {
        if (!body.at("role").is_string() || !isRole(qstr(body.at("role").get<std::string>())))
            throw ApiError(400, QStringLiteral("Invalid role"));
        role = qstr(body.at("role").get<std::string>());
    }
    const std::optional<QString> displayName = optionalText(body, "display_name");
    // Trimmed as login and creation trim it; kept with its blanks it could never be typed in.
    std::optional<QString> password = optionalText(body, "password");
    // An absent password leaves it unchanged; one that trims to nothing is refused rather than
    // stored.
    if (password) {
        *password = password->trimmed();
        if (password->isEmpty())
            throw ApiError(400, QStringLiteral("Missing password"));
    }
    // The target is fetched first so keepAnAdministrator can see its current state. That check
    // runs only when a role is given and is not "admin"; a promotion or no role skips it.
    const std::optional<Json> target = store(api).getUser(id);
    if (!target)
        throw ApiError(404, QStringLiteral("User not found"));
    if (role && *role != QLatin1String("admin"))
        keepAnAdministrator(store(api), *target);
    const std::optional<Json> updated =
        co_await store(api).updateUser(id, displayName, password, role);
    // Covers the user disappearing between the lookup and the update.
    if (!updated)
        throw ApiError(404, QStringLiteral("User not found"));
    UsersService &users = store(api);
    // A new password ends the user's other sessions; the one that made the change stays.
    if (password)
        users.endSessionsOf(id, idOf(caller) == id ? sessionTokenOf(request) : std::nullopt);
    users.logActivity(QStringLiteral("update"), idOf(caller), QStringLiteral("user"), id);
    co_return http::Response::json(*updated);
}

// Admin only, never on oneself. keepAnAdministrator runs for every target before deactivating.
QCoro::Task<http::Response> deactivateUserRoute(UsersApi api, http::Request &request)
{
    const Json caller = requireUser(api, request);
    requireAdmin(caller);
    const QString id = routeParam(request, "id");
    if (id == idOf(caller))
        throw ApiError(400, QStringLiteral("Cannot deactivate yourself"));
    const std::optional<Json> target = store(api).getUser(id);
    if (!target)
        throw ApiError(404, QStringLiteral("User not found"));
    keepAnAdministrator(store(api), *target);
    if (!store(api).deactivateUser(id))
        throw ApiError(404, QStringLiteral("User not found"));
    // Deactivation is logged under the action "delete".
    store(api).logActivity(QStringLiteral("delete"), idOf(caller), QStringLiteral("user"), id);
    co_return statusReply("deactivated", id);
}

QCoro::Task<http::Response> loginRoute(UsersApi api, http::Request &request)
{
    const Json body = co_await readJsonObject(request);
    const QString username = trimmedText(body, "username");
    const QString password = trimmedText(body, "password");
    if (username.isEmpty() || password.isEmpty())
        throw ApiError(400, QStringLiteral("Missing username or password"));
    // The attempt is recorded before the slow password check, so concurrent guesses count at once.
    // The key is case-folded, so "Alice" and "alice" share counters, while authenticate receives
    // the name as typed.
    const auto attempt =
        store(api).loginThrottle().begin(username.toCaseFolded(), clientAddress(request.peerAddress)); // one name in any case
    if (!attempt)
        throw ApiError(429, QStringLiteral("Too many login attempts, try again later"));
    // On a failed login, succeeded is not called, so the attempt recorded by begin stays as a
    // failure.
    const std::optional<Json> user = co_await store(api).authenticate(username, password);
    if (!user)
        throw ApiError(401, QStringLiteral("Invalid username or password"));
    UsersService &users = store(api);
    // Clears both the per-address and per-name counters before the session is created.
    users.loginThrottle().succeeded(*attempt);
    const QString token = users.createSession(idOf(*user));
    users.logActivity(QStringLiteral("login"), idOf(*user), std::nullopt, std::nullopt,
                      usernameDetails(username));
    Json reply = Json::object();
    reply["token"] = sstr(token);
    reply["user"] = *user;
    co_return http::Response::json(reply);
}

QCoro::Task<http::Response> logoutRoute(UsersApi api, http::Request &request)
{
    requireUser(api, request);
    // Dereferenced only after requireUser has accepted the request.
    store(api).endSession(*sessionTokenOf(request));
    Json reply = Json::object();
    reply["status"] = "logged_out";
    co_return http::Response::json(reply);
}

} // namespace murvel::users
