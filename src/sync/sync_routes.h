#pragma once
#include "http/router.h"
#include "peer_discovery.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace murvel::sync {

class PairingService;
class SyncLedger;
class SyncService;

// Who may call a route: anyone, only the holder of the server's own token, or also a paired peer
// (the exchange itself and the file fetch; a peer must never reach configuration or pairing).
enum class SyncAccess { open, owner, peer };

struct SyncRoute
{
    QByteArray method;
    QString pattern;
    SyncAccess access;
    http::Handler handler;
};

// What the sync routes need from the server. Any service may be missing (sync did not start, or
// only in part); the routes that need it then answer 503 "Sync not available".
struct SyncRouteContext
{
    SyncLedger *ledger = nullptr;
    PairingService *pairing = nullptr;
    SyncService *service = nullptr;
    QString mediaDir;
    // The largest media file a peer may send (as for uploads).
    qint64 fileLimit = 0;
    std::function<int()> configuredPort;
    // True when the request carries the server's own token (not only a peer's).
    std::function<bool(const http::Request &)> isOwner;
    // The paired device whose token the request carries; nothing for the server's own token.
    std::function<std::optional<QString>(const http::Request &)> callingPeer;
    DiscoveryOptions discovery;
};

// The "/api/sync/..." routes in the order the server tries them. The context must outlive the
// handlers; the server applies its bearer check as each route's access says.
QList<SyncRoute> buildSyncRoutes(const SyncRouteContext &context);

} // namespace murvel::sync
