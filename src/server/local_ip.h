#pragma once
#include <QString>

namespace murvel {

// This host's LAN address as text. The route the system would take to a private address is asked
// of a UDP socket with connect(), which sends nothing; then the interface list; then "127.0.0.1".
QString getLocalIp();

} // namespace murvel
