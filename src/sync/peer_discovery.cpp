/*
 * Finds Murvelbox servers on the local network and reports each one as a JSON item with name,
 * host, port and ping info. discoverPeers first runs a dns-sd browse and resolves each instance
 * name with a dns-sd lookup and a GET /api/ping. Only when that yields no items does it scan the
 * /24 around the machine's first address, keeping the hosts whose ping names the server. All
 * network calls share one proxy-free QNetworkAccessManager that discoverPeers owns, and the
 * parsers and scanHosts work on plain data.
 */
#include "peer_discovery.h"

#include "common/console.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroProcess>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace murvel::sync {
namespace {

const QString kServiceType = QStringLiteral("_murvelbox._tcp");
const QString kDomain = QStringLiteral("local");
const QString kServerName = QStringLiteral("Murvelbox");
constexpr int kDefaultPort = 8004;
// Number of probes awaited per pass in networkScan; all probes are created before the first pass.
constexpr qsizetype kProbeGroup = 50;

struct CommandOutput
{
    // Stays -1 when the process crashed rather than exiting normally.
    int exitCode = -1;
    QByteArray standardOutput;
};

// Runs dns-sd with an argument list. One that is still running when its time is up is killed and
// counts as a success without output. Throws when the program cannot be started.
QCoro::Task<CommandOutput> runCommand(QString program, QStringList arguments, int timeoutMs)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    // -1 waits without a limit for the start; a program that cannot be launched throws, and
    // discoverPeers reports that as dns-sd being unavailable.
    if (!process.waitForStarted(-1))
        throw std::runtime_error(sstr(program + QStringLiteral(": ") + process.errorString()));

    const std::chrono::milliseconds timeout(timeoutMs);
    // Suspends the coroutine instead of blocking the event loop while the command runs.
    const bool finished = co_await qCoro(process).waitForFinished(timeout);
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        // This blocking wait of up to five seconds reaps the killed process before the QProcess is
        // destroyed with this frame.
        process.waitForFinished(5000);
        co_return CommandOutput{0, {}};
    }
    // A crash reports -1, which browse treats like a failed exit.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return CommandOutput{exitCode, process.readAllStandardOutput()};
}

struct ReplyDeleter
{
    // Deletion is deferred to the event loop rather than done directly when the owning pointer
    // goes out of scope.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// GET /api/ping without a token, the whole exchange bounded by `timeoutMs`. The reply counts only
// as status 200 with a JSON object body.
QCoro::Task<std::optional<Json>> fetchPing(QNetworkAccessManager *network, QString host, int port, int timeoutMs)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/api/ping"));
    QNetworkRequest request(url);
    // A ping answers where it was asked; a redirect elsewhere does not make that host a peer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network->get(request));
    QNetworkReply *raw = reply.get();
    // The timer is parented to the reply, so it goes away with it; an abort ends the reply with an
    // error, which the check below turns into nothing.
    QTimer::singleShot(timeoutMs, raw, [raw] { raw->abort(); });
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();

    // A missing status attribute reads as 0, so a reply without an HTTP status is rejected as
    // well.
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (raw->error() != QNetworkReply::NoError || status != 200)
        co_return std::nullopt;
    std::optional<Json> body = parseJson(raw->readAll());
    if (!body || !body->is_object())
        co_return std::nullopt;
    co_return body;
}

Json discoveryItem(const QString &name, const QString &host, int port, const Json &info)
{
    Json item = Json::object();
    item["name"] = sstr(name);
    item["host"] = sstr(host);
    item["port"] = port;
    item["info"] = info;
    return item;
}

// Resolves one browsed instance and appends its item; errors leave it out.
QCoro::Task<void> lookupInstance(QNetworkAccessManager *network, const DiscoveryOptions *options, QString name,
                                 Json *items)
{
    try {
        const QStringList arguments{QStringLiteral("-L"), name, kServiceType, kDomain};
        const CommandOutput lookup = co_await runCommand(options->dnsSdProgram, arguments, options->commandTimeoutMs);
        const std::optional<ResolvedService> service = parseLookupOutput(lookup.standardOutput);
        if (!service)
            co_return;
        const std::optional<Json> info = co_await fetchPing(network, service->host, service->port,
                                                            options->lookupTimeoutMs);
        // Unlike probeHost, a resolved instance is kept even when its ping fails, and then carries
        // null info.
        items->push_back(discoveryItem(name, service->host, service->port, info ? *info : Json(nullptr)));
    } catch (const std::exception &) {
        // One instance that cannot be resolved does not spoil the others.
    }
}

// Browses for instances and resolves each; a browse that exits with an error finds nothing.
QCoro::Task<void> browse(QNetworkAccessManager *network, const DiscoveryOptions *options, Json *items)
{
    const QStringList arguments{QStringLiteral("-B"), kServiceType, kDomain};
    // A dns-sd that cannot be started throws out of here into the inner handler of discoverPeers.
    const CommandOutput browsed = co_await runCommand(options->dnsSdProgram, arguments, options->commandTimeoutMs);
    if (browsed.exitCode != 0)
        co_return;
    const QStringList names = parseBrowseOutput(browsed.standardOutput);
    // Lookups run one after another, so each name can take up to commandTimeoutMs plus
    // lookupTimeoutMs.
    for (const QString &name : names)
        co_await lookupInstance(network, options, name, items);
}

// Appends the item when the host answers as a Murvelbox server; every failure is ignored.
QCoro::Task<void> probeHost(QNetworkAccessManager *network, QString host, int port, int timeoutMs, Json *items)
{
    try {
        const std::optional<Json> info = co_await fetchPing(network, host, port, timeoutMs);
        if (!info)
            co_return;
        const auto name = info->find("name");
        // Only a string name exactly equal to "Murvelbox" marks the host as a server; any other
        // answer is dropped.
        if (name == info->end() || !name->is_string() || qstr(name->get<std::string>()) != kServerName)
            co_return;
        // Scan items always carry kServerName as their name, not an instance name.
        items->push_back(discoveryItem(kServerName, host, port, *info));
    } catch (const std::exception &) {
    }
}

QCoro::Task<void> networkScan(QNetworkAccessManager *network, const DiscoveryOptions *options, Json *items)
{
    consoleLine(QStringLiteral("[--] Using fallback network scan for peer discovery"));
    QList<QHostAddress> addresses;
    try {
        // A throwing address source ends the scan with nothing found.
        addresses = options->addressSource ? options->addressSource() : interfaceAddresses();
    } catch (const std::exception &) {
        co_return;
    }
    if (addresses.isEmpty())
        co_return;

    // Every probe is under way before the first is awaited; items land in completion order.
    std::vector<QCoro::Task<void>> probes;
    // Only the first address is scanned; when it is IPv6, scanHosts is empty and no probe runs.
    for (const QString &host : scanHosts(addresses.first()))
        probes.push_back(probeHost(network, host, options->scanPort, options->probeTimeoutMs, items));
    // Probes are awaited in creation order, kProbeGroup per pass; with 253 hosts that makes six
    // passes, the last one holding three.
    for (std::size_t start = 0; start < probes.size(); start += kProbeGroup) {
        const std::size_t end = std::min(probes.size(), start + std::size_t(kProbeGroup));
        for (std::size_t i = start; i < end; ++i)
            co_await std::move(probes[i]);
    }
}

} // namespace

QList<QHostAddress> interfaceAddresses()
{
    QList<QHostAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            // Addresses of every interface are kept, whatever the interface's state; only loopback
            // and link-local addresses are dropped.
            if (!ip.isLoopback() && !ip.isLinkLocal())
                addresses.append(ip);
        }
    }
    return addresses;
}

QStringList parseBrowseOutput(const QByteArray &output)
{
    // Columns are split at two or more whitespace characters, so single spaces inside a column
    // stay.
    static const QRegularExpression columnGap(QStringLiteral("\\s{2,}"));
    QStringList names;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Only lines that mention the service type are split at all.
        if (!line.contains(QLatin1String("_murvelbox")))
            continue;
        const QStringList columns = line.trimmed().split(columnGap);
        // Lines with fewer than seven columns are skipped; the last column is taken as the
        // instance name.
        if (columns.size() < 7)
            continue;
        if (!names.contains(columns.last()))
            names.append(columns.last());
    }
    return names;
}

std::optional<ResolvedService> parseLookupOutput(const QByteArray &output)
{
    // The greedy host part backtracks to the last colon followed by digits, so
    // "myhost.local.:8004" captures "myhost.local." and 8004.
    static const QRegularExpression reachable(QStringLiteral("can be reached at\\s+(\\S+):(\\d+)"));
    static const QRegularExpression trailingDot(QStringLiteral("\\.$"));
    const QRegularExpressionMatch match = reachable.match(QString::fromUtf8(output));
    if (!match.hasMatch())
        return std::nullopt;
    ResolvedService service;
    // Strips one trailing dot, turning "myhost.local." into "myhost.local".
    service.host = match.captured(1).remove(trailingDot);
    bool ok = false;
    const int port = match.captured(2).toInt(&ok);
    // The pattern guarantees digits, so the fallback applies only when they overflow an int.
    service.port = ok ? port : kDefaultPort;
    return service;
}

QStringList scanHosts(const QHostAddress &own)
{
    const QString ownText = own.toString();
    const qsizetype lastDot = ownText.lastIndexOf(QLatin1Char('.'));
    // An IPv6 address has no "." to cut a /24 prefix at, so there is nothing to scan.
    if (lastDot < 0)
        return {};
    const QString prefix = ownText.left(lastDot);
    QStringList hosts;
    // Yields 254 addresses less the own one, so 253 in the example above; .0 and .255 are never
    // probed.
    for (int n = 1; n <= 254; ++n) {
        const QString host = prefix + QLatin1Char('.') + QString::number(n);
        if (host != ownText)
            hosts.append(host);
    }
    return hosts;
}

QCoro::Task<Json> discoverPeers(DiscoveryOptions options)
{
    Json items = Json::array();
    // Lives on the coroutine frame until every awaited browse, lookup and probe is done with it.
    QNetworkAccessManager network;
    // Peers are on the local network: a configured proxy must not see (or answer) these requests.
    network.setProxy(QNetworkProxy::NoProxy);
    try {
        // Only an exception from the browse lands in the inner handler, and the scan still follows
        // it.
        try {
            co_await browse(&network, &options, &items);
        } catch (const std::exception &) {
            consoleLine(QStringLiteral("[--] dns-sd.exe not available on Windows"));
        }
        // Any dns-sd result skips the scan, even an item whose ping failed.
        if (!items.empty())
            co_return items;
        co_await networkScan(&network, &options, &items);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] mDNS discovery error: ") + QString::fromUtf8(e.what()));
    }
    co_return items;
}

} // namespace murvel::sync
