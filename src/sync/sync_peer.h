#pragma once
#include "common/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace murvel::sync {

// A sync target: a peer server this server calls, with the token to present to it.
struct SyncPeer
{
    QString deviceId;
    QString deviceName;
    QString host;
    int port = 8004;
    QString platform = QStringLiteral("unknown");
    QString token;
    QDateTime lastSync = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    bool active = true;

    // Keys in field order; lastSync in the ledger's timestamp form.
    Json toJson(bool withToken = true) const;
    // Nothing when "device_id" or "host" is missing or not text.
    static std::optional<SyncPeer> fromJson(const Json &value);
};

// The sync targets in insertion order, kept in "murvelbox_peers.json".
class SyncPeerList
{
public:
    // Replaces a record with the same device id in place, else appends.
    void put(const SyncPeer &peer);
    SyncPeer *find(const QString &deviceId);
    const QList<SyncPeer> &all() const { return m_peers; }
    QList<SyncPeer> active() const;
    qsizetype size() const { return m_peers.size(); }

    // Reads the file when it exists. Throws on the first bad element; peers read so far stay.
    void load(const QString &path);
    // The whole list as a JSON array with two-space indentation, replacing the file. Throws.
    void save(const QString &path) const;

private:
    QList<SyncPeer> m_peers;
};

} // namespace murvel::sync
