#pragma once
// Handlers behind buildSyncRoutes, shared by the route files.
#include "common/json.h"
#include "http/json_body.h"
#include "http/request.h"
#include "http/response.h"
#include "sync_routes.h"

#include <QCoro/QCoroTask>

namespace murvel::sync::routes {

using Task = QCoro::Task<http::Response>;

http::Response unavailable();
// The body as a JSON object; anything else throws BadRequest (400).
inline QCoro::Task<Json> jsonBody(http::Request &request)
{
    return http::readJsonObjectBody(request);
}
// A text member of a request body: nothing when absent or null; another type throws BadRequest.
inline std::optional<QString> bodyText(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    return jsonString(body, key);
}
// An integer member, or nothing when absent or not a whole number.
std::optional<qint64> integerMember(const Json &object, const char *key);

Task status(const SyncRouteContext &c, http::Request &request);
Task getChanges(const SyncRouteContext &c, http::Request &request);
Task postChanges(const SyncRouteContext &c, http::Request &request);
Task pair(const SyncRouteContext &c, http::Request &request);
Task peers(const SyncRouteContext &c, http::Request &request);
Task revokePeer(const SyncRouteContext &c, http::Request &request);
Task discover(const SyncRouteContext &c, http::Request &request);
Task file(const SyncRouteContext &c, http::Request &request);
Task receiveFile(const SyncRouteContext &c, http::Request &request);
Task pin(const SyncRouteContext &c, http::Request &request);
Task capture(const SyncRouteContext &c, http::Request &request);
Task queue(const SyncRouteContext &c, http::Request &request);
Task ledger(const SyncRouteContext &c, http::Request &request);
Task push(const SyncRouteContext &c, http::Request &request);
Task ack(const SyncRouteContext &c, http::Request &request);
Task conflicts(const SyncRouteContext &c, http::Request &request);
Task resolveConflict(const SyncRouteContext &c, http::Request &request);
Task deadLetters(const SyncRouteContext &c, http::Request &request);
Task retryDeadLetter(const SyncRouteContext &c, http::Request &request);
Task dismissDeadLetter(const SyncRouteContext &c, http::Request &request);
Task offlineDraft(const SyncRouteContext &c, http::Request &request);

} // namespace murvel::sync::routes
