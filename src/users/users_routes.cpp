/*
 * Builds the users-area route table and the glue that serves it. buildUsersRoutes pairs each
 * method and pattern with a handler wrapped by route, which captures the handler and a shared
 * UsersApi and runs them through runGuarded, so ApiError and BadRequest become error responses.
 * addRoutes registers the GET, POST, PUT and DELETE definitions on an http::Router, and
 * routerHandler turns that router into a server handler that matches the request, fills its params
 * and awaits the matched handler. sessionLookupFor builds the bearer-token lookup that the routes
 * are given.
 */
#include "users_routes.h"

#include "users_api.h"

#include "common/bad_request.h"

namespace murvel::users {
namespace {

QCoro::Task<http::Response> runGuarded(RouteHandler handler, UsersApi api, http::Request &request)
{
    // Both caught kinds are reduced to a status and message here and answered once, after the try;
    // any other exception passes on to the caller.
    std::optional<ApiError> failure;
    try {
        co_return co_await handler(std::move(api), request);
    } catch (const ApiError &error) {
        failure = error;
    } catch (const BadRequest &error) {
        // BadRequest carries no status of its own, so it is answered as 400 with its message.
        failure = ApiError(400, QString::fromUtf8(error.what()));
    }
    // failure is always set when this line is reached, because the try block either co_returns or
    // one of the two catches has run.
    co_return http::Response::error(failure->status, QString::fromStdString(failure->what()));
}

RouteDefinition route(const char *method, const char *pattern, RouteHandler handler,
                      const UsersApi &api)
{
    // Not a coroutine itself: it hands back the task of one, with copies of what it needs.
    http::Handler run = [handler, api](http::Request &request) {
        // runGuarded takes api by value and moves it into the handler, so each request works on
        // its own copy.
        return runGuarded(handler, api, request);
    };
    return {QByteArray(method), QString::fromLatin1(pattern), std::move(run)};
}

QCoro::Task<http::Response> dispatch(const http::Router *router, http::Request &request)
{
    // On no match the handler is never reached; on a match the router's params are copied into the
    // request first, so handlers find their pattern placeholders there.
    std::optional<http::Router::Match> match = router->match(request.method, request.path);
    if (!match)
        co_return http::Response::text(404, "Route not found");
    request.params = match->params;
    co_return co_await (*match->handler)(request);
}

} // namespace

QList<RouteDefinition> buildUsersRoutes(UsersService &usersService, SessionLookup sessionOf)
{
    // The service is held through a QPointer, so every route's copy of api sees null once the
    // service is destroyed.
    const UsersApi api{QPointer<UsersService>(&usersService), std::move(sessionOf)};
    return {
        route("POST", "/api/users", &createUserRoute, api),
        route("GET", "/api/users", &listUsersRoute, api),
        route("GET", "/api/users/<id>", &getUserRoute, api),
        route("PUT", "/api/users/<id>", &updateUserRoute, api),
        route("DELETE", "/api/users/<id>", &deactivateUserRoute, api),
        route("POST", "/api/auth/login", &loginRoute, api),
        route("POST", "/api/auth/logout", &logoutRoute, api),
        route("POST", "/api/groups", &createGroupRoute, api),
        route("GET", "/api/groups", &listGroupsRoute, api),
        route("GET", "/api/groups/<id>", &getGroupRoute, api),
        route("PUT", "/api/groups/<id>", &updateGroupRoute, api),
        route("DELETE", "/api/groups/<id>", &deleteGroupRoute, api),
        route("POST", "/api/groups/<id>/members", &addMemberRoute, api),
        route("DELETE", "/api/groups/<id>/members/<uid>", &removeMemberRoute, api),
        route("POST", "/api/shares", &createShareRoute, api),
        route("GET", "/api/shares", &listSharesRoute, api),
        route("DELETE", "/api/shares/<id>", &deleteShareRoute, api),
        route("POST", "/api/comments", &createCommentRoute, api),
        route("GET", "/api/comments", &listCommentsRoute, api),
        route("PUT", "/api/comments/<id>", &updateCommentRoute, api),
        route("DELETE", "/api/comments/<id>", &deleteCommentRoute, api),
        route("GET", "/api/activity", &activityRoute, api),
    };
}

std::optional<QString> sessionTokenOf(const http::Request &request)
{
    const QByteArray authorization = request.headers.value("Authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // 7 is the length of "Bearer ", so "Bearer abc" gives "abc"; the prefix check is
    // case-sensitive.
    return QString::fromUtf8(authorization.mid(7));
}

SessionLookup sessionLookupFor(UsersService &usersService)
{
    QPointer<UsersService> service(&usersService);
    return [service](const http::Request &request) -> std::optional<Json> {
        const std::optional<QString> token = sessionTokenOf(request);
        // The token is checked first, then the pointer and open state, so a destroyed or closed
        // store gives nothing instead of throwing from _database().
        if (!token || !service || !service->isOpen())
            return std::nullopt;
        return service->validateSession(*token);
    };
}

http::Handler routerHandler(const http::Router &router)
{
    // Only the address is captured; the router is neither copied nor owned.
    const http::Router *routes = &router;
    return [routes](http::Request &request) { return dispatch(routes, request); };
}

void addRoutes(http::Router &router, const QList<RouteDefinition> &routes)
{
    // Matching is exact bytes, so "PATCH" or a lower-case "get" is dropped without notice.
    static const QList<QByteArray> methods{"GET", "POST", "PUT", "DELETE"};
    for (const RouteDefinition &definition : routes) {
        if (methods.contains(definition.method))
            router.add(definition.method, definition.pattern, definition.handler);
    }
}

} // namespace murvel::users
