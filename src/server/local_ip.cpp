#include "local_ip.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QUdpSocket>

namespace murvel {
namespace {

QString addressFromRoute()
{
    QUdpSocket socket;
    // connect() on a datagram socket only fixes the peer and picks the source address.
    socket.connectToHost(QHostAddress(QStringLiteral("10.255.255.255")), 1);
    // A datagram connect usually completes at once; otherwise it waits up to 500 ms, and an empty
    // result passes on to the next source.
    if (socket.state() != QAbstractSocket::ConnectedState && !socket.waitForConnected(500))
        return {};
    const QHostAddress local = socket.localAddress();
    socket.abort();
    // An unset, wildcard or non-IPv4 source address means no usable route.
    if (local.isNull() || local == QHostAddress::AnyIPv4 || local.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    return local.toString();
}

QString addressFromInterfaces()
{
    // Takes the first IPv4 address, in the system's order, that is neither loopback nor
    // link-local.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal()
            || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        return address.toString();
    }
    return {};
}

QString addressFromIpconfig()
{
    QProcess process;
    process.start(QStringLiteral("ipconfig"), {QStringLiteral("getifaddr"), QStringLiteral("en0")});
    // A missing command, a timeout or a non-zero exit all give an empty result.
    if (!process.waitForStarted(1000) || !process.waitForFinished(2000))
        return {};
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

QString getLocalIp()
{
    for (auto step : {addressFromRoute, addressFromInterfaces, addressFromIpconfig}) {
        const QString ip = step();
        if (!ip.isEmpty())
            return ip;
    }
    return QStringLiteral("127.0.0.1");
}

QString shownHost(const QString &bind, const std::function<QString()> &lanAddress)
{
    const QHostAddress address(bind);
    const bool wildcard = address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)
        || address == QHostAddress(QHostAddress::Any);
    // Text that does not parse as an address, such as a host name, also falls back to the LAN
    // address.
    if (address.isNull() || wildcard)
        return lanAddress();
    return address.toString();
}

QString urlHost(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace murvel
