// The route table: matched in this order, the static-file route last so every API route is reachable.
#include "common/bad_request.h"
#include "common/console.h"
#include "murvel_server.h"
#include "request_ids.h"
#include "users/users_routes.h"

namespace murvel {
namespace {

// One console line per 500, so the reason can be found afterwards: the method, the route pattern
// (not the path, which may carry names) and the error text; never a header or the body.
void logServerError(const http::Request &request, const QString &route, const QString &error)
{
    consoleLine(QStringLiteral("[server] 500 %1 %2: %3").arg(QString::fromLatin1(request.method), route, error));
}

// The message of a handler's own 500 reply ({"error": message}), else its body as text.
QString replyErrorText(const http::Response &reply)
{
    const std::optional<Json> parsed = parseJson(reply.body);
    if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string())
        return qstr((*parsed)["error"].get<std::string>());
    return QString::fromUtf8(reply.body.left(300));
}

// A route that creates something answers a repeat of its request id with the first reply.
QCoro::Task<http::Response> handleOnce(MurvelServer *server, const http::Handler &handler, const QString &onceRoute,
                                       http::Request &request)
{
    if (onceRoute.isEmpty() || !server->requestIds())
        co_return co_await handler(request);
    co_return co_await server->requestIds()->once(request, onceRoute, handler);
}

QCoro::Task<http::Response> guarded(MurvelServer *server, QCoro::Task<http::Response> (MurvelServer::*member)(http::Request &),
                                    bool tokenCheck, QString onceRoute, http::Request &request)
{
    if (tokenCheck && !server->_checkAuth(request))
        co_return http::Response::unauthorized();
    const http::Handler handler = [server, member](http::Request &r) { return (server->*member)(r); };
    co_return co_await handleOnce(server, handler, onceRoute, request);
}

QCoro::Task<http::Response> guardedHandler(MurvelServer *server, http::Handler handler, sync::SyncAccess access,
                                           QString onceRoute, http::Request &request)
{
    if (access != sync::SyncAccess::open && !server->_checkAuth(request, access == sync::SyncAccess::peer))
        co_return http::Response::unauthorized();
    co_return co_await handleOnce(server, handler, onceRoute, request);
}

// The sync routes through which a client's queued capture may create a draft.
bool createsDrafts(const QString &syncPattern)
{
    return syncPattern == QLatin1String("/api/sync/capture") || syncPattern == QLatin1String("/api/sync/drafts/offline");
}

} // namespace

void MurvelServer::route(http::Router &router, const QByteArray &method, const QString &pattern,
                         bool tokenCheck, Member handler, Repeats repeats)
{
    const QString onceRoute = repeats == Repeats::once ? pattern : QString();
    router.add(method, pattern, [this, handler, tokenCheck, onceRoute](http::Request &request) {
        return guarded(this, handler, tokenCheck, onceRoute, request);
    });
}

void MurvelServer::buildRoutes(http::Router &r)
{
    const QByteArray GET = "GET", POST = "POST";
    const bool token = true, open = false;
    const Repeats once = Repeats::once;

    route(r, GET, "/", open, &MurvelServer::handleRoot);                                  // 1
    route(r, GET, "/api/ping", open, &MurvelServer::handlePing);                          // 2
    route(r, GET, "/api/mode", token, &MurvelServer::handleMode);                         // 3
    route(r, GET, "/api/pairing/info", token, &MurvelServer::handlePairingInfo);          // 4
    route(r, GET, "/api/stats", token, &MurvelServer::handleStats);                       // 5
    route(r, GET, "/api/drafts", token, &MurvelServer::handleListDrafts);                                            // 6
    route(r, GET, "/api/packages", token, &MurvelServer::handleListPackages);                                          // 7
    route(r, GET, "/api/clarification", token, &MurvelServer::handleClarification);                                     // 8
    route(r, GET, "/api/clarified", token, &MurvelServer::handleClarified);                                         // 9
    route(r, GET, "/api/config", token, &MurvelServer::handleGetConfig);                  // 10
    route(r, GET, "/api/tools", token, &MurvelServer::handleTools);                       // 11
    route(r, GET, "/api/media/<idea|.+>", token, &MurvelServer::handleMediaList);                                   // 12
    route(r, GET, "/api/jobs", token, &MurvelServer::handleJobs);                         // 13
    route(r, GET, "/api/jobs/<id>", token, &MurvelServer::handleJob);                     // 14
    route(r, GET, "/api/events", token, &MurvelServer::handleEvents);                     // 15
    route(r, GET, "/media/<path|.+>", token, &MurvelServer::handleMediaFile);                                       // 16
    route(r, POST, "/api/drafts/save", token, &MurvelServer::handleDraftSave);                                      // 17
    route(r, POST, "/api/drafts/new", token, &MurvelServer::handleDraftNew, once);                                       // 18
    route(r, POST, "/api/drafts/delete", token, &MurvelServer::handleDraftDelete);                                    // 19
    route(r, POST, "/api/drafts/archive", token, &MurvelServer::handleDraftArchive);                                   // 20
    route(r, POST, "/api/drafts/promote", token, &MurvelServer::handleDraftPromote);                                   // 21
    route(r, POST, "/api/drafts/score", token, &MurvelServer::handleDraftScore);                                     // 22
    route(r, POST, "/api/clarification/save", token, &MurvelServer::handleClarificationSave);                               // 23
    route(r, POST, "/api/clarification/add", token, &MurvelServer::handleClarificationAdd);                                // 24
    route(r, POST, "/api/clarification/to-draft", token, &MurvelServer::handleClarificationToDraft, once);                           // 25
    route(r, POST, "/api/media/ingest", token, &MurvelServer::handleMediaIngest, once);                                     // 26
    route(r, POST, "/api/media/upload", token, &MurvelServer::handleMediaUpload, once);                                     // 27
    route(r, POST, "/api/media/delete", token, &MurvelServer::handleMediaDelete);                                     // 28
    route(r, POST, "/api/config", token, &MurvelServer::handlePostConfig);                // 29
    route(r, POST, "/api/jobs/<id>/retry", token, &MurvelServer::handleRetryJob);         // 30
    route(r, POST, "/api/import", token, &MurvelServer::handleImport);                                           // 31
    for (const sync::SyncRoute &syncRoute : sync::buildSyncRoutes(m_syncRouteContext)) { // 32-51
        const QString onceRoute = createsDrafts(syncRoute.pattern) ? syncRoute.pattern : QString();
        r.add(syncRoute.method, syncRoute.pattern,
              [this, handler = syncRoute.handler, access = syncRoute.access, onceRoute](http::Request &request) {
                  return guardedHandler(this, handler, access, onceRoute, request);
              });
    }
    if (m_users) // 52-72
        users::addRoutes(r, users::buildUsersRoutes(*m_users, users::sessionLookupFor(*m_users)));
    route(r, GET, "/api/tools/bundled", token, &MurvelServer::handleToolsBundled);        // 73
    route(r, POST, "/api/tools/install", token, &MurvelServer::handleToolsInstall);       // 74
    // One record instead of the whole listing when the dashboard opens a draft.
    route(r, GET, "/api/drafts/<filename>", token, &MurvelServer::handleOneDraft);
    route(r, GET, "/api/packages/<filename>", token, &MurvelServer::handleOnePackage);
    // What delete and archive moved away, and the way back.
    route(r, GET, "/api/trash", token, &MurvelServer::handleListTrash);
    route(r, GET, "/api/archive", token, &MurvelServer::handleListArchive);
    route(r, POST, "/api/trash/restore", token, &MurvelServer::handleRestoreFromTrash);
    route(r, POST, "/api/archive/restore", token, &MurvelServer::handleRestoreFromArchive);
    route(r, GET, "/api/stt/status", token, &MurvelServer::handleSttStatus);              // 75
    route(r, GET, "/api/stt/models", token, &MurvelServer::handleSttModels);              // 76
    route(r, POST, "/api/stt/models/download", token, &MurvelServer::handleSttModelDownload); // 77
    route(r, POST, "/api/stt/models/delete", token, &MurvelServer::handleSttModelDelete); // 78
    route(r, GET, "/api/downloads", token, &MurvelServer::handleDownloads);
    route(r, GET, "/api/search", token, &MurvelServer::handleSearch);
    route(r, GET, "/<path|.+>", open, &MurvelServer::handleStatic);                       // 79
}

// The CORS wrapper around the route table. A BadRequest from a handler becomes its 400 reply;
// another exception is logged and passes through, so the generic 500 reply carries no CORS headers.
QCoro::Task<http::Response> MurvelServer::dispatch(http::Request &request)
{
    auto withCors = [](http::Response &reply) {
        reply.headers.set("Access-Control-Allow-Origin", "*");
        reply.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        reply.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization, Idempotency-Key");
    };
    if (request.method == "OPTIONS") {
        http::Response preflight;
        preflight.status = 204;
        withCors(preflight);
        co_return preflight;
    }
    auto match = m_router->match(request.method, request.path);
    http::Response reply;
    if (!match) {
        reply = http::Response::text(404, "Route not found");
    } else {
        request.params = match->params;
        std::optional<QString> refusal;
        try {
            reply = co_await (*match->handler)(request);
        } catch (const BadRequest &e) {
            refusal = QString::fromUtf8(e.what());
        } catch (const http::BodyTooLarge &) {
            throw;
        } catch (const http::BodyReadError &) {
            throw; // the client went away
        } catch (const std::exception &e) {
            logServerError(request, match->pattern, QString::fromUtf8(e.what()));
            throw;
        } catch (...) {
            logServerError(request, match->pattern, QStringLiteral("unknown error"));
            throw;
        }
        if (refusal)
            reply = _error(400, *refusal);
        else if (reply.status == 500)
            logServerError(request, match->pattern, replyErrorText(reply));
    }
    withCors(reply);
    co_return reply;
}

} // namespace murvel
