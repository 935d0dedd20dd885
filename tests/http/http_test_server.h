/*
 * Starts a real HttpServer on the loopback address at a port the system picks, and sends each
 * request through a shared Router. Requests that match no route get a 404. The struct and the
 * handler lambda hold the same Router.
 */
#pragma once
// A real HttpServer on 127.0.0.1 with an ephemeral port, routing through a Router.
#include "http/http_server.h"
#include "http/router.h"

#include <QHostAddress>
#include <QTest>

#include <memory>

namespace murvel::test {

inline QCoro::Task<http::Response> routeRequest(std::shared_ptr<http::Router> router, http::Request &request)
{
    const auto match = router->match(request.method, request.path);
    if (!match)
        co_return http::Response::text(404, QByteArrayLiteral("Route not found"));
    // Path parameters captured by the match are copied into the request before the handler sees
    // it.
    request.params = match->params;
    co_return co_await (*match->handler)(request);
}

inline http::Handler routerHandler(std::shared_ptr<http::Router> router)
{
    return [router](http::Request &request) { return routeRequest(router, request); };
}

// Limits short enough that time-outs fire within a test.
inline http::ServerLimits shortLimits()
{
    http::ServerLimits limits;
    limits.headerTimeoutMs = 300;
    limits.idleTimeoutMs = 300;
    limits.closeLingerMs = 200;
    return limits;
}

struct HttpTestServer
{
    explicit HttpTestServer(std::shared_ptr<http::Router> r, http::ServerLimits limits = {})
        : router(std::move(r))
        , server(routerHandler(router), limits)
    {
        // Port 0 lets the system choose a free port, which port() then reports.
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("test server could not listen: %s", qPrintable(server.errorString()));
    }
    quint16 port() const { return server.serverPort(); }

    // Declared before server, so it is initialized first: the server's constructor receives it
    // through routerHandler.
    std::shared_ptr<http::Router> router;
    http::HttpServer server;
};

} // namespace murvel::test
