#pragma once
#include "common/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace murvel::sync {

struct DiscoveryOptions
{
    QString dnsSdProgram = QStringLiteral("dns-sd");
    int commandTimeoutMs = 3000;
    // The machine's addresses; the scan takes the first one. Empty means interfaceAddresses().
    // Tests give a loopback address here so that the scan never leaves the machine.
    std::function<QList<QHostAddress>()> addressSource;
    int scanPort = 8004;
    int probeTimeoutMs = 500;
    int lookupTimeoutMs = 10000;
};

// The addresses of this machine's interfaces in the order the system gives them, both families,
// without loopback and link-local addresses.
QList<QHostAddress> interfaceAddresses();

// Instance names from the output of a dns-sd browse, first occurrence order, no duplicates.
QStringList parseBrowseOutput(const QByteArray &output);

struct ResolvedService
{
    QString host;
    int port = 8004;
};
// Host and port from the output of a dns-sd lookup; nothing when it names none.
std::optional<ResolvedService> parseLookupOutput(const QByteArray &output);

// The hosts of the scan around `own`: .1 to .254 of its last "." prefix, without `own` itself.
QStringList scanHosts(const QHostAddress &own);

// Murvelbox servers on the local network: dns-sd browsing first, else a scan of the own /24
// network. A JSON array of {"name", "host", "port", "info"}; failures only shorten it.
QCoro::Task<Json> discoverPeers(DiscoveryOptions options = {});

} // namespace murvel::sync
