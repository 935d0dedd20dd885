// Routes of pairing and peers, conflicts, the dead-letter queue and the offline queues.
#include "sync_route_handlers.h"

#include "common/secrets.h"
#include "pairing_service.h"
#include "sync_ledger.h"
#include "sync_service.h"

namespace murvel::sync::routes {
namespace {

http::Response badRequest(const char *message)
{
    return http::Response::error(400, QLatin1String(message));
}

// Draft names from clients land in the drafts folder; one that would leave it is refused up front.
bool isSafeDraftId(const SyncService &service, const QString &entityId)
{
    try {
        // draftFile is called here only to see whether it throws. Any exception means the id is
        // refused.
        service.directories().draftFile(entityId);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

Task pin(const SyncRouteContext &c, http::Request &)
{
    if (!c.pairing)
        co_return unavailable();
    // The reply carries the new PIN together with its lifetime in seconds; pair later checks it
    // with validatePin.
    const QString pin = c.pairing->generatePin();
    co_return http::Response::json(
        Json{{"pin", sstr(pin)}, {"expires_in_seconds", qint64(c.pairing->lifetime().count())}});
}

Task pair(const SyncRouteContext &c, http::Request &request)
{
    if (!c.pairing || !c.ledger)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    // A missing pin, device_id or device_name becomes empty text, and an empty pin is still passed
    // to validatePin.
    const QString pin = bodyText(body, "pin").value_or(QString());
    const QString deviceId = bodyText(body, "device_id").value_or(QString());
    const QString deviceName = bodyText(body, "device_name").value_or(QString());
    // A rejected PIN is answered with 403 and a JSON body, and no peer is stored.
    if (!c.pairing->validatePin(pin))
        co_return http::Response::json(Json{{"success", false}, {"error", "Invalid or expired PIN"}}, 403);
    const QString token = generateToken();
    QByteArray host = request.headers.value("x-forwarded-for");
    if (host.isEmpty())
        host = request.headers.value("host");
    if (host.isEmpty())
        host = "unknown";
    host = host.left(host.indexOf(':') < 0 ? host.size() : host.indexOf(':'));
    // The token goes back to the client only in this reply. addPeer stores just its SHA-256.
    c.ledger->addPeer(deviceId, deviceName, QString::fromUtf8(host), c.configuredPort ? c.configuredPort() : 8004, token);
    co_return http::Response::json(Json{{"success", true},
                                        {"auth_token", sstr(token)},
                                        {"server_device_id", sstr(c.ledger->deviceId())},
                                        {"server_name", sstr(c.ledger->deviceName())}});
}

Task peers(const SyncRouteContext &c, http::Request &)
{
    if (!c.ledger)
        co_return unavailable();
    Json rows = c.ledger->getPeers();
    // auth_token is removed from every row, so the stored token hashes are never sent out.
    for (Json &row : rows)
        row.erase("auth_token");
    co_return http::Response::json(Json{{"peers", rows}});
}

Task revokePeer(const SyncRouteContext &c, http::Request &request)
{
    if (!c.ledger)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const auto deviceId = bodyText(body, "device_id");
    if (!deviceId)
        co_return badRequest("Missing device_id");
    // The peer is only marked removed. An id with no peer still gets the "revoked" answer.
    c.ledger->removePeer(*deviceId);
    co_return http::Response::json(Json{{"status", "revoked"}, {"device_id", sstr(*deviceId)}});
}

Task discover(const SyncRouteContext &c, http::Request &)
{
    if (!c.service)
        co_return unavailable();
    Json found = co_await discoverPeers(c.discovery);
    co_return http::Response::json(Json{{"discovered", std::move(found)}});
}

Task conflicts(const SyncRouteContext &c, http::Request &)
{
    if (!c.service)
        co_return unavailable();
    // Automatic resolutions are listed too: each row's "resolution" tells its state, so a copy
    // kept by last-writer-wins can always be found.
    co_return http::Response::json(Json{{"conflicts", c.service->ledger().getConflicts()}});
}

Task resolveConflict(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const auto id = integerMember(body, "conflict_id");
    const auto resolution = bodyText(body, "resolution");
    if (!id || !resolution)
        co_return badRequest("Missing conflict_id or resolution");
    // merged_content is optional and passed on as absent when it is missing or not text.
    c.service->applier().resolveConflict(*id, *resolution, bodyText(body, "merged_content"));
    co_return http::Response::json(
        Json{{"status", "resolved"}, {"conflict_id", *id}, {"resolution", sstr(*resolution)}});
}

Task deadLetters(const SyncRouteContext &c, http::Request &)
{
    if (!c.service || !c.service->deadLetterQueue())
        co_return unavailable();
    DeadLetterQueue &queue = *c.service->deadLetterQueue();
    Json failures = Json::array();
    for (const DeadLetterEntry &entry : queue.getPermanentFailures())
        failures.push_back(entry.toJson());
    // Only permanent failures are listed in full; the rest appear only in the counts.
    co_return http::Response::json(Json{{"counts", queue.getCounts()}, {"permanent_failures", failures}});
}

namespace {

// The body of /api/sync/dlq/retry and /dismiss: {"id": integer}.
QCoro::Task<std::optional<qint64>> deadLetterId(http::Request &request)
{
    const Json body = co_await jsonBody(request);
    // Both the retry and dismiss routes answer 400 when this yields no id.
    co_return integerMember(body, "id");
}

} // namespace

Task retryDeadLetter(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service || !c.service->deadLetterQueue())
        co_return unavailable();
    const auto id = co_await deadLetterId(request);
    if (!id)
        co_return badRequest("Missing id");
    c.service->deadLetterQueue()->retry(*id);
    co_return http::Response::json(Json{{"status", "retrying"}, {"id", *id}});
}

Task dismissDeadLetter(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service || !c.service->deadLetterQueue())
        co_return unavailable();
    const auto id = co_await deadLetterId(request);
    if (!id)
        co_return badRequest("Missing id");
    c.service->deadLetterQueue()->dismiss(*id);
    co_return http::Response::json(Json{{"status", "dismissed"}, {"id", *id}});
}

Task capture(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const auto entityType = bodyText(body, "entity_type");
    const auto entityId = bodyText(body, "entity_id");
    if (!entityType || !entityId)
        co_return badRequest("Missing entity_type or entity_id");
    // Only drafts have their id checked against the drafts folder; other entity types are queued
    // as given.
    if (*entityType == QLatin1String("draft") && !isSafeDraftId(*c.service, *entityId))
        co_return badRequest("Invalid entity_id");
    // The whole request body is queued, and the reply reports the queue size that this call
    // returns.
    const qsizetype size = c.service->queueOfflineCapture(body);
    co_return http::Response::json(Json{{"status", "queued"}, {"queue_size", size}});
}

Task queue(const SyncRouteContext &c, http::Request &)
{
    if (!c.service)
        co_return unavailable();
    const Json &captures = c.service->offlineCaptures();
    co_return http::Response::json(Json{{"queue", captures}, {"count", captures.size()}});
}

Task offlineDraft(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    const Json body = co_await jsonBody(request);
    const auto entityId = bodyText(body, "entity_id");
    if (!entityId)
        co_return badRequest("Missing entity_id");
    if (!isSafeDraftId(*c.service, *entityId))
        co_return badRequest("Invalid entity_id");
    // Missing content becomes empty text, and a missing action becomes "update".
    const QString content = bodyText(body, "content").value_or(QString());
    const QString action = bodyText(body, "action").value_or(QStringLiteral("update"));
    const auto metadata = body.find("metadata");
    // Metadata that is absent or null counts as none. Any other value that is not an object is
    // refused by throwing wrongMemberType.
    const bool hasMetadata = metadata != body.end() && !metadata->is_null();
    if (hasMetadata && !metadata->is_object())
        throw wrongMemberType("metadata", "an object");
    const std::optional<Json> meta = hasMetadata ? std::optional<Json>(*metadata) : std::nullopt;
    saveOfflineDraftEdit(c.service->ledger(), c.service->directories(), action, content, *entityId, meta);
    co_return http::Response::json(Json{{"status", "saved_offline"},
                                        {"entity_id", sstr(*entityId)},
                                        {"pending_drafts", c.service->ledger().unflushedDraftCount()}});
}

} // namespace murvel::sync::routes
