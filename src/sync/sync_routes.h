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

struct SyncRoute
{
    QByteArray method;
    QString pattern;
    bool tokenCheck;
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
    std::function<int()> configuredPort;
    DiscoveryOptions discovery;
};

// The "/api/sync/..." routes in the order the server tries them. The context must outlive the
// handlers; the server applies its bearer check where tokenCheck is set.
QList<SyncRoute> buildSyncRoutes(const SyncRouteContext &context);

} // namespace murvel::sync
