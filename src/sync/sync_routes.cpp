// The sync route table, and the routes of the exchanges, the ledger, the status and file serving.
#include "sync_route_handlers.h"

#include "common/path_guard.h"
#include "http/byte_range.h"
#include "http/mime_types.h"
#include "sync_ledger.h"
#include "sync_service.h"

#include <QFileInfo>

namespace murvel::sync {

using namespace routes;

QList<SyncRoute> buildSyncRoutes(const SyncRouteContext &context)
{
    const SyncRouteContext *c = &context;
    auto bind = [c](Task (*handler)(const SyncRouteContext &, http::Request &)) -> http::Handler {
        return [c, handler](http::Request &request) { return handler(*c, request); };
    };
    const QByteArray GET = "GET", POST = "POST";
    const bool token = true, open = false;
    return {
        {GET, QStringLiteral("/api/sync/status"), token, bind(&status)},
        {GET, QStringLiteral("/api/sync/changes"), token, bind(&getChanges)},
        {POST, QStringLiteral("/api/sync/changes"), token, bind(&postChanges)},
        {POST, QStringLiteral("/api/sync/pair"), open, bind(&pair)},
        {GET, QStringLiteral("/api/sync/peers"), token, bind(&peers)},
        {POST, QStringLiteral("/api/sync/peers/revoke"), token, bind(&revokePeer)},
        {GET, QStringLiteral("/api/sync/discover"), token, bind(&discover)},
        {GET, QStringLiteral("/api/sync/file"), token, bind(&file)},
        {GET, QStringLiteral("/api/sync/pin"), token, bind(&pin)},
        {POST, QStringLiteral("/api/sync/capture"), token, bind(&capture)},
        {GET, QStringLiteral("/api/sync/queue"), token, bind(&queue)},
        {GET, QStringLiteral("/api/sync/ledger"), token, bind(&ledger)},
        {POST, QStringLiteral("/api/sync/push"), token, bind(&push)},
        {POST, QStringLiteral("/api/sync/ack"), token, bind(&ack)},
        {GET, QStringLiteral("/api/sync/conflicts"), token, bind(&conflicts)},
        {POST, QStringLiteral("/api/sync/conflicts/resolve"), token, bind(&resolveConflict)},
        {GET, QStringLiteral("/api/sync/dlq"), token, bind(&deadLetters)},
        {POST, QStringLiteral("/api/sync/dlq/retry"), token, bind(&retryDeadLetter)},
        {POST, QStringLiteral("/api/sync/dlq/dismiss"), token, bind(&dismissDeadLetter)},
        {POST, QStringLiteral("/api/sync/drafts/offline"), token, bind(&offlineDraft)},
    };
}

namespace routes {
namespace {

std::optional<QString> queryText(const http::Request &request, const char *name)
{
    const QString key = QLatin1String(name);
    if (!request.hasQueryValue(key))
        return std::nullopt;
    return request.queryValue(key);
}

qint64 queryNumber(const http::Request &request, const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = request.queryValue(QLatin1String(name)).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

http::Response unavailable()
{
    return http::Response::error(503, QStringLiteral("Sync not available"));
}

std::optional<qint64> integerMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

Task status(const SyncRouteContext &c, http::Request &)
{
    if (!c.service)
        co_return unavailable();
    co_return http::Response::json(c.service->statusJson());
}

Task getChanges(const SyncRouteContext &c, http::Request &request)
{
    if (!c.ledger)
        co_return unavailable();
    co_return http::Response::json(
        Json{{"changes", c.ledger->getChangesSince(queryText(request, "since"), queryText(request, "for"))}});
}

Task postChanges(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    Json merged{{"action", "push_changes"}};
    merged.update(co_await jsonBody(request));
    co_return http::Response::json(co_await c.service->handleIncomingSync(std::move(merged)));
}

Task ledger(const SyncRouteContext &c, http::Request &request)
{
    if (!c.ledger)
        co_return unavailable();
    const qint64 after = queryNumber(request, "after", 0);
    const qint64 limit = queryNumber(request, "limit", 500);
    co_return http::Response::json(
        Json{{"entries", c.ledger->getLedgerAfter(after, limit)}, {"max_seq", c.ledger->maxSeq()}});
}

Task push(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service || !c.ledger)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const QString deviceId = bodyText(body, "device_id").value_or(QString());
    if (deviceId.isEmpty())
        co_return http::Response::error(400, QStringLiteral("Missing device_id"));
    const Json entries = body.value("entries", Json::array());
    if (!entries.is_array() && !entries.is_null())
        throw wrongMemberType("entries", "an array");
    co_return http::Response::json(c.service->receivePush(deviceId, entries));
}

Task ack(const SyncRouteContext &c, http::Request &request)
{
    if (!c.ledger)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const qint64 seq = integerMember(body, "seq").value_or(0);
    const QString deviceId = bodyText(body, "device_id").value_or(QString());
    if (deviceId.isEmpty())
        co_return http::Response::error(400, QStringLiteral("Missing device_id"));
    acknowledgeThrough(*c.ledger, seq, deviceId);
    co_return http::Response::json(Json{{"acked", seq}, {"device_id", sstr(deviceId)}});
}

Task file(const SyncRouteContext &c, http::Request &request)
{
    const QString relative = request.queryValue(QStringLiteral("path"));
    if (relative.isEmpty())
        co_return http::Response::error(400, QStringLiteral("Missing path parameter"));
    const auto path = containedPath(c.mediaDir, relative);
    if (!path)
        co_return http::Response::error(403, QStringLiteral("Forbidden"));
    const QFileInfo info(*path);
    if (!info.isFile())
        co_return http::Response::error(404, QStringLiteral("File not found"));
    co_return http::fileRangeResponse(*path, info.size(), request.headers.value("range"),
                                      http::mimeTypeForFileName(info.fileName()));
}

} // namespace routes
} // namespace murvel::sync
