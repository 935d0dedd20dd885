// Paired peers. Their tokens open this server's API, so only their SHA-256 is kept.
#include "common/secrets.h"
#include "common/sql_rows.h"
#include "sync_ledger.h"
#include "sync_time.h"

namespace murvel::sync {
namespace {

// Files written before tokens were hashed hold them in the clear; a hash is 64 lower-case hex digits.
bool isTokenHash(const QString &stored)
{
    if (stored.size() != 64)
        return false;
    for (const QChar c : stored) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

void SyncLedger::addPeer(const QString &deviceId, const QString &deviceName, const QString &host,
                         int port, const QString &authToken)
{
    execute(db(),
            "INSERT OR REPLACE INTO peers (device_id, device_name, host, port, auth_token, "
            "is_parent, status) VALUES (?, ?, ?, ?, ?, ?, 'paired')",
            Json::array({sstr(deviceId), sstr(deviceName), sstr(host), port,
                         sstr(sha256Hex(authToken.toUtf8())), 0}));
}

void SyncLedger::removePeer(const QString &deviceId)
{
    execute(db(), "UPDATE peers SET status = 'removed' WHERE device_id = ?",
            Json::array({sstr(deviceId)}));
}

Json SyncLedger::getPeers()
{
    return selectRows(db(), "SELECT * FROM peers WHERE status != 'removed' ORDER BY device_name");
}

void SyncLedger::updatePeerLastSync(const QString &deviceId)
{
    execute(db(), "UPDATE peers SET last_sync = ? WHERE device_id = ?",
            Json::array({sstr(nowIso()), sstr(deviceId)}));
}

bool SyncLedger::isPeerToken(const QString &token)
{
    return peerDeviceForToken(token).has_value();
}

std::optional<QString> SyncLedger::peerDeviceForToken(const QString &token)
{
    // An empty bearer must never match a row whose token was stored empty.
    if (token.isEmpty())
        return std::nullopt;
    const QString hash = sha256Hex(token.toUtf8());
    const Json peers = selectRows(
        db(), "SELECT device_id, auth_token FROM peers WHERE status != 'removed'");
    std::optional<QString> found;
    for (const Json &peer : peers) {
        const QString stored = jsonString(peer, "auth_token");
        if (isTokenHash(stored)) {
            // Every row is compared, so the time taken does not tell which one matched.
            if (constantTimeEquals(hash, stored))
                found = jsonString(peer, "device_id");
            continue;
        }
        if (!stored.isEmpty() && constantTimeEquals(token, stored)) {
            execute(db(), "UPDATE peers SET auth_token = ? WHERE device_id = ? AND auth_token = ?",
                    Json::array({sstr(hash), peer["device_id"], sstr(stored)}));
            found = jsonString(peer, "device_id");
        }
    }
    return found;
}

} // namespace murvel::sync
