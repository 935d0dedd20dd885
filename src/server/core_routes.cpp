// Status, configuration, tool and absent-service routes of the server frame.
#include "app_config.h"
#include "common/secrets.h"
#include "http/json_body.h"
#include "draft_listing_cache.h"
#include "idea_files.h"
#include "library_watcher.h"
#include "murvel_server.h"
#include "stt/stt_routes.h"
#include "sync/sync_ledger.h"
#include "tools/tool_resolver.h"

namespace murvel {

using http::Request;
using http::Response;

namespace {

// A database error while checking a peer token refuses the request rather than failing it.
bool isPairedPeerToken(sync::SyncLedger &ledger, const QString &token)
{
    try {
        return ledger.isPeerToken(token);
    } catch (const std::exception &) {
        // Any exception from the ledger counts as not paired, so the check falls through to the
        // query-token test.
        return false;
    }
}

} // namespace

Response MurvelServer::_jsonResponse(const Json &value, int status)
{
    return Response::json(value, status);
}

Response MurvelServer::_error(int status, const QString &message)
{
    return Response::error(status, message);
}

// Awaits the shared body reader and hands its JSON on unchanged.
QCoro::Task<Json> MurvelServer::_parseJson(Request &request)
{
    co_return co_await http::readJsonObjectBody(request);
}

// Tries in turn the open paths, a Bearer header holding the server token, a paired peer token
// (only with allowPeer and a ledger), and last a "token" query value equal to the server token.
bool MurvelServer::_checkAuth(const Request &request, bool allowPeer) const
{
    // An empty path and the ping, pairing and login paths pass without any credentials.
    if (request.path.isEmpty() || request.path == QLatin1String("api/ping")
        || request.path == QLatin1String("api/sync/pair") || request.path == QLatin1String("api/auth/login"))
        return true;
    const QString serverToken = m_config.authToken();
    const QByteArray authorization = request.headers.value("Authorization");
    if (authorization.startsWith("Bearer ")) {
        // Skips the seven bytes of "Bearer "; the prefix is matched case-sensitively with exactly
        // one space.
        const QString presented = QString::fromUtf8(authorization.mid(7));
        // An empty server token never matches, so an empty Bearer value cannot pass by equality
        // with it.
        if (!serverToken.isEmpty() && constantTimeEquals(presented, serverToken))
            return true;
        // Peer tokens are tried only on routes that pass allowPeer, and only when a sync ledger
        // exists.
        if (allowPeer && m_syncLedger && isPairedPeerToken(*m_syncLedger, presented))
            return true;
    }
    // Peer tokens are never accepted in the query.
    return request.hasQueryValue(QStringLiteral("token")) && !serverToken.isEmpty()
        && constantTimeEquals(request.queryValue(QStringLiteral("token")), serverToken);
}

QCoro::Task<Response> MurvelServer::handleRoot(Request &)
{
    co_return _serveFile(QStringLiteral("dashboard.html"), "text/html");
}

QCoro::Task<Response> MurvelServer::handlePing(Request &)
{
    co_return _jsonResponse(Json{{"status", "ok"}, {"name", kAppName}, {"version", kAppVersion}});
}

QCoro::Task<Response> MurvelServer::handleMode(Request &)
{
    // m_dataDir is the server's own value, not read back from the configuration here.
    co_return _jsonResponse(Json{{"mode", sstr(m_config.mode())}, {"data_dir", sstr(m_dataDir)}});
}

QCoro::Task<Response> MurvelServer::handlePairingInfo(Request &)
{
    const QString host = localIp();
    const int port = listeningPort();
    const QString token = m_config.authToken();
    const QString url = QStringLiteral("murvelbox://%1:%2?token=%3").arg(host).arg(port).arg(token);
    co_return _jsonResponse(Json{{"host", sstr(host)},
                                 {"port", port},
                                 {"token", sstr(token)},
                                 {"name", kAppName},
                                 {"pairing_url", sstr(url)}});
}

// The statistics come from the drafts listing's cache; with a watcher the whole record is kept
// until the library changes.
QCoro::Task<Response> MurvelServer::handleStats(Request &)
{
    const DraftTally drafts = draftListing().tally(); // also reads the watcher's pending changes
    const bool watching = m_libraryWatcher && m_libraryWatcher->isActive();
    // Generation 0 stands for no watcher; watching is then false, so the statistics are recomputed
    // on every call.
    const quint64 generation = m_libraryWatcher ? m_libraryWatcher->generation() : 0;
    // With an active watcher the record is reused while the generation stays put: computed at
    // generation 4, a later call still at 4 returns it unchanged.
    if (!watching || m_statsGeneration != generation) {
        m_stats = computeStats(drafts, m_packagesDir, m_mediaDir, m_needClarificationFile, m_clarifiedFile);
        m_statsGeneration = generation;
    }
    co_return _jsonResponse(m_stats);
}

QCoro::Task<Response> MurvelServer::handleGetConfig(Request &)
{
    co_return _jsonResponse(m_config.safeData());
}

QCoro::Task<Response> MurvelServer::handlePostConfig(Request &request)
{
    const Json body = co_await _parseJson(request);
    // Asked before update(), since afterwards the document already holds the new values and the
    // patch would change nothing.
    const QStringList later = m_config.startOnlyChanges(body);
    try {
        m_config.update(body);
    } catch (const ConfigTypeError &e) {
        // A wrongly typed key becomes a BadRequest carrying the message that names it; a failed
        // save's std::runtime_error is not caught here.
        throw BadRequest(QString::fromUtf8(e.what()));
    }
    Json reply{{"status", "updated"}};
    // The folders and the listener stay as they were until the next start, so media never ends
    // up split between two folders.
    if (!later.isEmpty()) {
        Json keys = Json::array();
        for (const QString &key : later)
            keys.push_back(sstr(key));
        reply["applies_at_next_start"] = std::move(keys);
        // e.g. later = {server.port, data_dir} gives "Saved; server.port, data_dir take effect at
        // the next start".
        reply["message"] = sstr(QStringLiteral("Saved; ") + later.join(QStringLiteral(", "))
                                + QStringLiteral(" take effect at the next start"));
    }
    co_return _jsonResponse(reply);
}

QCoro::Task<Response> MurvelServer::handleSttStatus(Request &)
{
    co_return co_await sttStatusReply(m_stt.get());
}

QCoro::Task<Response> MurvelServer::handleSttModels(Request &)
{
    co_return co_await sttModelsReply(m_stt.get());
}

QCoro::Task<Response> MurvelServer::handleSttModelDownload(Request &request)
{
    // Unlike the other speech-to-text routes, the download also receives the download manager from
    // m_downloads.
    co_return co_await sttModelDownloadReply(m_stt.get(), request, m_downloads.get());
}

QCoro::Task<Response> MurvelServer::handleSttModelDelete(Request &request)
{
    co_return co_await sttModelDeleteReply(m_stt.get(), request);
}

QCoro::Task<Response> MurvelServer::handleNotImplemented(Request &)
{
    // Answers 501 with a fixed message whatever the request holds.
    co_return _error(501, QStringLiteral("Not implemented"));
}

} // namespace murvel
