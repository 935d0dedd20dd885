// The sync route table, and the routes of the exchanges, the ledger, the status and file serving.
#include "sync_route_handlers.h"

#include "common/atomic_file.h"
#include "common/path_guard.h"
#include "http/file_validators.h"
#include "http/mime_types.h"
#include "media_files.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace murvel::sync {

using namespace routes;

QList<SyncRoute> buildSyncRoutes(const SyncRouteContext &context)
{
    const SyncRouteContext *c = &context;
    auto bind = [c](Task (*handler)(const SyncRouteContext &, http::Request &)) -> http::Handler {
        return [c, handler](http::Request &request) { return handler(*c, request); };
    };
    const QByteArray GET = "GET", POST = "POST", PUT = "PUT";
    const SyncAccess owner = SyncAccess::owner, peer = SyncAccess::peer, open = SyncAccess::open;
    return {
        {GET, QStringLiteral("/api/sync/status"), peer, bind(&status)},
        {GET, QStringLiteral("/api/sync/changes"), peer, bind(&getChanges)},
        {POST, QStringLiteral("/api/sync/changes"), peer, bind(&postChanges)},
        {POST, QStringLiteral("/api/sync/pair"), open, bind(&pair)},
        {GET, QStringLiteral("/api/sync/peers"), owner, bind(&peers)},
        {POST, QStringLiteral("/api/sync/peers/revoke"), owner, bind(&revokePeer)},
        {GET, QStringLiteral("/api/sync/discover"), owner, bind(&discover)},
        {GET, QStringLiteral("/api/sync/file"), peer, bind(&file)},
        {PUT, QStringLiteral("/api/sync/file"), peer, bind(&receiveFile)},
        {GET, QStringLiteral("/api/sync/pin"), owner, bind(&pin)},
        {POST, QStringLiteral("/api/sync/capture"), owner, bind(&capture)},
        {GET, QStringLiteral("/api/sync/queue"), owner, bind(&queue)},
        {GET, QStringLiteral("/api/sync/ledger"), peer, bind(&ledger)},
        {POST, QStringLiteral("/api/sync/push"), peer, bind(&push)},
        {POST, QStringLiteral("/api/sync/ack"), peer, bind(&ack)},
        {GET, QStringLiteral("/api/sync/conflicts"), owner, bind(&conflicts)},
        {POST, QStringLiteral("/api/sync/conflicts/resolve"), owner, bind(&resolveConflict)},
        {GET, QStringLiteral("/api/sync/dlq"), owner, bind(&deadLetters)},
        {POST, QStringLiteral("/api/sync/dlq/retry"), owner, bind(&retryDeadLetter)},
        {POST, QStringLiteral("/api/sync/dlq/dismiss"), owner, bind(&dismissDeadLetter)},
        {POST, QStringLiteral("/api/sync/drafts/offline"), owner, bind(&offlineDraft)},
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

// A peer speaks only for itself: the device id it pushes or acknowledges under must be its own,
// or it could mark another device's entries as held and keep them from it.
bool speaksForItself(const SyncRouteContext &c, const http::Request &request, const QString &deviceId)
{
    const std::optional<QString> peer = c.callingPeer ? c.callingPeer(request) : std::nullopt;
    return !peer || *peer == deviceId;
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
    if (c.service)
        c.service->recordDiskChanges(); // a pull sees what an editor saved a moment ago
    co_return http::Response::json(
        Json{{"changes", c.ledger->getChangesSince(queryText(request, "since"), queryText(request, "for"))}});
}

Task postChanges(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    Json merged{{"action", "push_changes"}};
    merged.update(co_await jsonBody(request));
    // Registering a sync target re-points where this server sends its library: owner only.
    if (merged.value("action", Json()) == Json("pair") && !(c.isOwner && c.isOwner(request)))
        co_return http::Response::unauthorized();
    co_return http::Response::json(co_await c.service->handleIncomingSync(std::move(merged)));
}

Task ledger(const SyncRouteContext &c, http::Request &request)
{
    if (!c.ledger)
        co_return unavailable();
    const qint64 after = queryNumber(request, "after", 0);
    const qint64 limit = queryNumber(request, "limit", 500);
    if (c.service)
        c.service->recordDiskChanges(); // a pull sees what an editor saved a moment ago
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
    if (!speaksForItself(c, request, deviceId))
        co_return http::Response::error(403, QStringLiteral("Forbidden"));
    const Json entries = body.value("entries", Json::array());
    if (!entries.is_array() && !entries.is_null())
        throw wrongMemberType("entries", "an array");
    co_return http::Response::json(co_await c.service->receivePush(deviceId, entries));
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
    if (!speaksForItself(c, request, deviceId))
        co_return http::Response::error(403, QStringLiteral("Forbidden"));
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
    // A caller naming the version it wants gets it where a conflict decided here keeps it.
    const QString served = fileHoldingVersion(*path, queryText(request, "version").value_or(QString()));
    const QFileInfo info(served);
    if (!info.isFile())
        co_return http::Response::error(404, QStringLiteral("File not found"));
    co_return http::fileResponse(served, request.headers, http::mimeTypeForFileName(QFileInfo(*path).fileName()));
}

// A media file a peer sends because we cannot fetch it (we have no address for the peer). Only
// the uploads' kind of file ("<idea>/original/<name>") inside the media folder, no larger than an
// upload; the entry that names it is pushed next and finds it in place.
Task receiveFile(const SyncRouteContext &c, http::Request &request)
{
    if (!c.service)
        co_return unavailable();
    const QString relative = request.queryValue(QStringLiteral("path"));
    const QStringList parts = relative.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[1] != QLatin1String("original") || parts[0].isEmpty() || parts[2].isEmpty()
        || parts[0].startsWith(QLatin1Char('.')) || parts[2].startsWith(QLatin1Char('.')))
        co_return http::Response::error(400, QStringLiteral("Invalid path parameter"));
    const auto path = containedPath(c.mediaDir, relative);
    if (!path)
        co_return http::Response::error(403, QStringLiteral("Forbidden"));
    // The sender names the version its file replaced: over another one (changed here since) the
    // file is not written; it waits in the staging folder for the entry that decides the conflict.
    // Older senders name none and replace as before.
    const auto base = queryText(request, "base");
    const QString held = base ? fileVersion(*path) : QString();
    const bool staged = base && !held.isEmpty() && held != *base;
    const QString stagingDir = QDir(c.service->directories().data).filePath(QStringLiteral("sync-incoming"));
    const QString written = staged
        ? QDir(stagingDir).filePath(QStringLiteral("upload-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
        : *path;
    if (!QDir().mkpath(QFileInfo(written).absolutePath()))
        co_return http::Response::error(500, QStringLiteral("Cannot create the media folder"));
    AtomicFileWriter out(written);
    if (!out.open())
        co_return http::Response::error(500, QStringLiteral("Failed to write file: ") + out.errorString());
    QIODevice *body = &out.device();
    const qint64 size = co_await request.readBodyInto(body, c.fileLimit);
    if (!out.commit())
        co_return http::Response::error(500, QStringLiteral("Failed to write file: ") + out.errorString());
    if (staged) {
        const QString version = fileVersion(written);
        try {
            if (version == held)
                QFile::remove(written); // the file we hold already
            else
                placeFile(written, stagedMediaPath(c.service->directories().data, version));
        } catch (const std::exception &e) {
            QFile::remove(written);
            co_return http::Response::error(500, QStringLiteral("Failed to write file: ") + QString::fromUtf8(e.what()));
        }
        co_return http::Response::json(Json{{"status", "staged"}, {"size", size}});
    }
    c.service->adoptMediaFile(relative); // a file for a peer's entry, not an edit of ours
    co_return http::Response::json(Json{{"status", "stored"}, {"size", size}});
}

} // namespace routes
} // namespace murvel::sync
