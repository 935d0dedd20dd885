#pragma once
#include "common/json.h"
#include "http/router.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace murvel::users {

class UsersService;

struct RouteDefinition
{
    QByteArray method;
    QString pattern;
    http::Handler handler;
};

// The signed-in user of a request, or nothing.
using SessionLookup = std::function<std::optional<Json>(const http::Request &)>;

// The users, groups, shares, comments and activity routes, in the order they are to be tried.
QList<RouteDefinition> buildUsersRoutes(UsersService &usersService, SessionLookup sessionOf);

// The session token of an "Authorization: Bearer <token>" header, or nothing.
std::optional<QString> sessionTokenOf(const http::Request &request);

// The usual lookup: an "Authorization" header "Bearer <session token>" checked against the store.
// Safe to keep after the store is closed or gone: it then finds nobody.
SessionLookup sessionLookupFor(UsersService &usersService);

// Adds the GET, POST, PUT and DELETE definitions to a router, in order; other methods are skipped.
void addRoutes(http::Router &router, const QList<RouteDefinition> &routes);

// A server handler that answers from `router` alone, 404 "Route not found" when nothing matches:
// these routes served on their own, as tests and benchmarks do. `router` must outlive it.
http::Handler routerHandler(const http::Router &router);

} // namespace murvel::users
