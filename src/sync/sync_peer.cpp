/*
 * Converts sync peers to and from JSON and keeps them in an ordered list that is loaded from a
 * file and saved back to it. fromJson refuses elements with members of the wrong kind but never
 * refuses one for a bad last_sync. load passes every parsed element through put, so a repeated
 * device id overwrites the earlier record in place. find hands out a pointer into the list, which
 * is good only until the list next grows.
 */
#include "sync_peer.h"

#include "common/atomic_file.h"
#include "sync_time.h"

#include <QFileInfo>

#include <climits>
#include <stdexcept>

namespace murvel::sync {
namespace {

// A present, non-null member of the expected kind; absent and null both mean "use the default".
const Json *member(const Json &object, const char *key)
{
    auto it = object.find(key);
    // Returning a pointer lets a caller tell an absent or null member from a present one without
    // copying it.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Anything that does not read as a time falls back to the epoch, so one odd value never
// loses the peer.
QDateTime parseLastSync(const Json *value)
{
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    if (!value || !value->is_string())
        return epoch;
    const QDateTime parsed = QDateTime::fromString(qstr(value->get<std::string>()), Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toUTC() : epoch;
}

} // namespace

Json SyncPeer::toJson(bool withToken) const
{
    Json json = Json::object();
    json["device_id"] = sstr(deviceId);
    json["device_name"] = sstr(deviceName);
    json["host"] = sstr(host);
    json["port"] = port;
    json["platform"] = sstr(platform);
    if (withToken)
        json["token"] = sstr(token);
    json["last_sync"] = sstr(isoTimestamp(lastSync));
    json["active"] = active;
    return json;
}

std::optional<SyncPeer> SyncPeer::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *deviceId = member(value, "device_id");
    const Json *host = member(value, "host");
    // device_id and host are the only members an element must have; all the others fall back to
    // the struct defaults.
    if (!deviceId || !deviceId->is_string() || !host || !host->is_string())
        return std::nullopt;

    // A present key of the wrong kind makes the element bad rather than silently defaulted.
    const Json *deviceName = member(value, "device_name");
    const Json *port = member(value, "port");
    const Json *platform = member(value, "platform");
    const Json *token = member(value, "token");
    const Json *active = member(value, "active");
    if ((deviceName && !deviceName->is_string()) || (port && !port->is_number_integer())
        || (platform && !platform->is_string()) || (token && !token->is_string())
        || (active && !active->is_boolean()))
        return std::nullopt;

    SyncPeer peer;
    peer.deviceId = qstr(deviceId->get<std::string>());
    peer.host = qstr(host->get<std::string>());
    if (deviceName)
        peer.deviceName = qstr(deviceName->get<std::string>());
    if (port) {
        // The port is read as long long so that an out-of-range number is caught here instead of
        // wrapping. For example, 3000000000 makes the whole element invalid.
        const auto number = port->get<long long>();
        if (number < INT_MIN || number > INT_MAX)
            return std::nullopt;
        peer.port = int(number);
    }
    if (platform)
        peer.platform = qstr(platform->get<std::string>());
    if (token)
        peer.token = qstr(token->get<std::string>());
    peer.lastSync = parseLastSync(member(value, "last_sync"));
    if (active)
        peer.active = active->get<bool>();
    return peer;
}

void SyncPeerList::put(const SyncPeer &peer)
{
    // Matching is on the exact device id. Because load adds through put, a file that lists one id
    // twice ends with the later entry's values sitting in the earlier entry's position.
    if (SyncPeer *existing = find(peer.deviceId))
        *existing = peer;
    else
        m_peers.append(peer);
}

SyncPeer *SyncPeerList::find(const QString &deviceId)
{
    for (SyncPeer &peer : m_peers) {
        if (peer.deviceId == deviceId)
            return &peer;
    }
    return nullptr;
}

QList<SyncPeer> SyncPeerList::active() const
{
    QList<SyncPeer> result;
    for (const SyncPeer &peer : m_peers) {
        if (peer.active)
            result.append(peer);
    }
    return result;
}

void SyncPeerList::load(const QString &path)
{
    // A missing file is not an error and leaves the list unchanged. load adds to the peers already
    // held rather than replacing them.
    if (!QFileInfo::exists(path))
        return;
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        throw std::runtime_error(sstr(QStringLiteral("Cannot read ") + path));
    const std::optional<Json> document = parseJson(*bytes);
    if (!document || !document->is_array())
        throw std::runtime_error(sstr(path + QStringLiteral(" is not a JSON array")));
    for (std::size_t i = 0; i < document->size(); ++i) {
        const std::optional<SyncPeer> peer = SyncPeer::fromJson((*document)[i]);
        if (!peer)
            throw std::runtime_error(sstr(QStringLiteral("Invalid peer entry at index %1 in ").arg(i) + path));
        put(*peer);
    }
}

void SyncPeerList::save(const QString &path) const
{
    Json array = Json::array();
    for (const SyncPeer &peer : m_peers)
        array.push_back(peer.toJson());
    // toJson is called with its default, so each peer's token is written into the file.
    writeFileAtomic(path, jsonBytes(array, 2));
}

} // namespace murvel::sync
