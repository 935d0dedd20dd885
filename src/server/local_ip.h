#pragma once
#include <QString>

#include <functional>

namespace murvel {

// This host's LAN address as text. The route the system would take to a private address is asked
// of a UDP socket with connect(), which sends nothing; then the interface list; then "127.0.0.1".
QString getLocalIp();

// The address to show for a server listening on `bind`: the bound address itself, since nobody
// reaches it by another, or for a wildcard ("0.0.0.0", "::") the LAN address `lanAddress` gives.
QString shownHost(const QString &bind, const std::function<QString()> &lanAddress = getLocalIp);

// A host as it goes into a URL: an IPv6 address in brackets.
QString urlHost(const QString &host);

} // namespace murvel
