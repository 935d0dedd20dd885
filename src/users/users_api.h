#pragma once
// What the users route handlers share: their context, the error they raise, and body helpers.
#include "users_routes.h"
#include "users_service.h"

#include <QPointer>

#include <stdexcept>

namespace murvel::users {

struct UsersApi
{
    QPointer<UsersService> service;
    SessionLookup sessionOf;
};

// Raised by a handler to answer {"error": message} with `status`.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, const QString &message)
        : std::runtime_error(message.toStdString()), status(status)
    {
    }
    int status;
};

using RouteHandler = QCoro::Task<http::Response> (*)(UsersApi, http::Request &);

// The store, or 503 when it has been closed meanwhile (the server is stopping).
UsersService &store(const UsersApi &api);

// The signed-in user, or 401.
Json requireUser(const UsersApi &api, const http::Request &request);

// 409 when the user is the last active administrator and the change would leave none: nobody
// could administer the accounts any more, and nothing could undo it.
void keepAnAdministrator(UsersService &users, const Json &user);

// The body as a JSON object; an empty body is {}. Anything else is refused with 400.
QCoro::Task<Json> readJsonObject(http::Request &request);

// A text member; nothing when absent or null; 400 "Invalid <key>" when of another type.
std::optional<QString> optionalText(const Json &body, const char *key);
// A text member with blanks trimmed; empty when absent.
QString trimmedText(const Json &body, const char *key);
// A text member, nothing when absent, null or empty.
std::optional<QString> nonEmptyText(const Json &body, const char *key);

QString textOf(const Json &record, const char *key);
inline QString idOf(const Json &record) { return textOf(record, "id"); }
inline bool isAdmin(const Json &user) { return textOf(user, "role") == QLatin1String("admin"); }
inline bool isViewer(const Json &user) { return textOf(user, "role") == QLatin1String("viewer"); }
bool isRole(const QString &role);
// 403 "Admin access required" unless the caller is an admin.
void requireAdmin(const Json &caller);
// 403 unless the caller may read the entity (see UsersService::canUserView).
void requireView(const UsersApi &api, const Json &caller, const QString &entityType, const QString &entityId);

// {"status": status, "id": id}
http::Response statusReply(const char *status, const QString &id);

QString routeParam(const http::Request &request, const char *name);
// A non-empty query value, or nothing.
std::optional<QString> queryText(const http::Request &request, const char *name);

// Runs a store change; a database error that `matches` becomes the reply status and message.
template<typename Change>
auto translateStoreError(Change change, bool (*matches)(const std::exception &), int status,
                         const QString &message)
{
    try {
        return change();
    } catch (const std::exception &error) {
        if (matches(error))
            throw ApiError(status, message);
        throw;
    }
}

// Route handlers, one per route.
QCoro::Task<http::Response> createUserRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> listUsersRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> getUserRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> updateUserRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> deactivateUserRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> loginRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> logoutRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> createGroupRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> listGroupsRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> getGroupRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> updateGroupRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> deleteGroupRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> addMemberRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> removeMemberRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> createShareRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> listSharesRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> deleteShareRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> createCommentRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> listCommentsRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> updateCommentRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> deleteCommentRoute(UsersApi api, http::Request &request);
QCoro::Task<http::Response> activityRoute(UsersApi api, http::Request &request);

} // namespace murvel::users
