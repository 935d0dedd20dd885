// Discovery against stand-ins on loopback only: a dns-sd script and small HTTP servers on
// 127.0.0.1. Every scan is given a loopback address, so no probe leaves the machine.
#include "sync/peer_discovery.h"

#include "common/console.h"
#include "http/http_server.h"
#include "tools/json_compare.h"
#include "tools/run_task.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using murvel::Json;
using murvel::sync::DiscoveryOptions;
using murvel::sync::discoverPeers;

namespace {

// Answers only the path api/ping, which arrives without a leading slash. Every other path gets
// 404. The body is sent as JSON whatever it holds, so a test can hand back text that is not JSON.
QCoro::Task<murvel::http::Response> answerPing(int status, QByteArray body, QString path)
{
    if (path != QLatin1String("api/ping"))
        co_return murvel::http::Response::error(404, QStringLiteral("Not Found"));
    co_return murvel::http::Response::text(status, body, "application/json");
}

// Answers GET /api/ping on 127.0.0.1 with a fixed status and body, and counts the pings.
class FakePeer
{
public:
    FakePeer(int status, const QByteArray &body)
        : m_server([this, status, body](murvel::http::Request &request) {
              // Counts every request before the path check, so hits() also counts requests to
              // other paths.
              ++m_hits;
              return answerPing(status, body, request.path);
          })
    {
        // Port 0 lets the system pick a free port, which port() reads back.
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    }
    quint16 port() const { return m_server.serverPort(); }
    int hits() const { return m_hits; }

private:
    // Declared before m_server, so the counter is set up before the server that captures this
    // exists, and it outlives the server on destruction.
    int m_hits = 0;
    murvel::http::HttpServer m_server;
};

const QByteArray kMurvelboxPing = R"({"status":"ok","name":"Murvelbox","version":"3.0.7"})";

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Binds a free port and closes it again, so the port number is known but nothing accepts on
    // it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Writes a stand-in dns-sd: `browse` runs for "-B", `lookup` for "-L" (the instance name is $2).
QString writeDnsSd(const QTemporaryDir &dir, const QByteArray &browse, const QByteArray &lookup = "exit 0")
{
    // The generated script switches on its first argument: -B runs the browse text, -L runs the
    // lookup text, and any other argument does nothing. Returns an empty path when the file cannot
    // be written.
    const QString path = dir.filePath(QStringLiteral("dns-sd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/bash\ncase \"$1\" in\n-B)\n" + browse + "\n;;\n-L)\n" + lookup + "\n;;\nesac\n");
    file.close();
    // Owner execute permission lets discovery start the file as a program.
    file.setPermissions(file.permissions() | QFile::ExeOwner);
    return path;
}

DiscoveryOptions loopbackOptions(const QString &program, quint16 scanPort)
{
    DiscoveryOptions options;
    options.dnsSdProgram = program;
    options.commandTimeoutMs = 300;
    options.addressSource = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.10"))}; };
    options.scanPort = scanPort;
    options.probeTimeoutMs = 2000;
    options.lookupTimeoutMs = 2000;
    return options;
}

Json runDiscovery(const DiscoveryOptions &options)
{
    auto outcome = murvel::test::runTask(discoverPeers(options));
    // runTask yields a variant whose index 0 holds the result and index 1 the failure. A failure
    // becomes a null Json, which no expected array equals, so the test's comparison fails.
    if (outcome.index() != 0) {
        qWarning() << "discovery failed:" << std::get<1>(outcome);
        return Json();
    }
    return std::get<0>(outcome);
}

Json item(const QString &name, quint16 port, const Json &info)
{
    return Json{{"name", name.toStdString()}, {"host", "127.0.0.1"}, {"port", port}, {"info", info}};
}

} // namespace

class TestPeerDiscovery : public QObject
{
    Q_OBJECT

private:
    QStringList m_console;
    murvel::ConsoleSink m_previousSink;

private slots:
    void init()
    {
        m_console.clear();
        // Each test collects its own console lines. The earlier sink is kept so cleanup can put it
        // back.
        m_previousSink = murvel::setConsoleSink([this](const QString &line) { m_console.append(line); });
    }

    void cleanup() { murvel::setConsoleSink(m_previousSink); }

    void parseBrowseOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("names in first-seen order without duplicates")
            << QByteArray("Browsing for _murvelbox._tcp.local\n"
                          "Timestamp     A/R    Flags  if  Domain  Service Type  Instance Name\n"
                          " 9:15:02.121  Add  3  4  local.  _murvelbox._tcp.  Studio Box\r\n"
                          " 9:15:02.122  Add  3  5  local.  _murvelbox._tcp.  Attic\n"
                          " 9:15:02.123  Add  2  4  local.  _murvelbox._tcp.  Studio Box\n")
            << QStringList{QStringLiteral("Studio Box"), QStringLiteral("Attic")};
        // The rows show that columns split on gaps of two or more spaces. Here "4 local." has a
        // single space, so the line has six columns instead of seven and is dropped. The first row
        // shows that the name column keeps its inner space, a trailing \r is cut, and a repeated
        // name is listed once.
        QTest::newRow("fewer than seven columns skipped")
            << QByteArray(" 9:15:02.121  Add        3   4 local.               _murvelbox._tcp.     Studio Box\n")
            << QStringList{};
        QTest::newRow("other services skipped")
            << QByteArray(" 9:15:02.121  Add  3  4  local.  _http._tcp.  Printer\n") << QStringList{};
        QTest::newRow("tabs count as a gap")
            << QByteArray("9:15:02.121\t\tAdd  3  4  local.  _murvelbox._tcp.  Den\n")
            << QStringList{QStringLiteral("Den")};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }

    void parseBrowseOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, names);
        QCOMPARE(murvel::sync::parseBrowseOutput(output), names);
    }

    void parseLookupOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("trailing dot removed")
            << QByteArray("Lookup Studio Box._murvelbox._tcp.local\n 9:15:02.2  Studio\\032Box._murvelbox._tcp.local. "
                          "can be reached at studio.local.:8123 (interface 4)\n")
            << true << QStringLiteral("studio.local") << 8123;
        // Only the last dot of the host is removed, so "host.." becomes "host.", and the spaces
        // after "at" are skipped.
        QTest::newRow("only one dot removed")
            << QByteArray("can be reached at   host..:9000") << true << QStringLiteral("host.") << 9000;
        QTest::newRow("no dot") << QByteArray("can be reached at 10.0.0.4:8004") << true
                                << QStringLiteral("10.0.0.4") << 8004;
        // A port that does not fit a number gives 8004 instead, while the host still loses its
        // trailing dot.
        QTest::newRow("port too large for a number falls back")
            << QByteArray("can be reached at h.:99999999999999") << true << QStringLiteral("h") << 8004;
        // Output without "can be reached at" yields no service.
        QTest::newRow("no address") << QByteArray("Lookup Studio._murvelbox._tcp.local\n") << false << QString()
                                    << 0;
    }

    void parseLookupOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, found);
        const auto service = murvel::sync::parseLookupOutput(output);
        QCOMPARE(service.has_value(), found);
        if (found) {
            QFETCH(QString, host);
            QFETCH(int, port);
            QCOMPARE(service->host, host);
            QCOMPARE(service->port, port);
        }
    }

    void scanHostsSkipOwnAddress()
    {
        const QStringList hosts = murvel::sync::scanHosts(QHostAddress(QStringLiteral("192.168.1.10")));
        QCOMPARE(hosts.size(), 253);
        QCOMPARE(hosts.first(), QStringLiteral("192.168.1.1"));
        QCOMPARE(hosts.at(8), QStringLiteral("192.168.1.9"));
        QCOMPARE(hosts.at(9), QStringLiteral("192.168.1.11"));
        QCOMPARE(hosts.last(), QStringLiteral("192.168.1.254"));
        QVERIFY(!hosts.contains(QStringLiteral("192.168.1.10")));
        // An IPv6 address gives no hosts to scan.
        QVERIFY(murvel::sync::scanHosts(QHostAddress(QStringLiteral("fd00::5"))).isEmpty());
    }

    void interfaceAddressesLeaveOutLoopbackAndLinkLocal()
    {
        // Runs on the real interfaces of the machine. If none are listed, the loop checks nothing.
        for (const QHostAddress &address : murvel::sync::interfaceAddresses())
            QVERIFY2(!address.isLoopback() && !address.isLinkLocal(), qPrintable(address.toString()));
    }

    void browseAndLookupFindPeers()
    {
        FakePeer good(200, kMurvelboxPing);
        FakePeer notAnObject(200, "[1,2]");
        const quint16 closed = closedPort();
        QTemporaryDir dir;
        // Six announcements and five distinct names: Studio Box appears twice.
        const QByteArray browse = "echo 'Browsing for _murvelbox._tcp.local'\n"
                                  "echo ' 9:15:02.121  Add  3  4  local.  _murvelbox._tcp.  Studio Box'\n"
                                  "echo ' 9:15:02.122  Add  3  4  local.  _murvelbox._tcp.  Attic'\n"
                                  "echo ' 9:15:02.123  Add  3  4  local.  _murvelbox._tcp.  Studio Box'\n"
                                  "echo ' 9:15:02.124  Add  3  4  local.  _murvelbox._tcp.  Cellar'\n"
                                  "echo ' 9:15:02.125  Add  3  4  local.  _murvelbox._tcp.  Ghost'\n"
                                  "echo ' 9:15:02.126  Add  3  4  local.  _murvelbox._tcp.  Slow'\n";
        // Studio Box resolves, with a trailing dot, to the good peer. Attic resolves to a peer
        // answering a JSON array and Cellar to a closed port. Ghost prints no address, and Slow
        // sleeps far past the timeouts.
        const QByteArray lookup = "case \"$2\" in\n"
                                  "'Studio Box') echo \"can be reached at 127.0.0.1.:" + QByteArray::number(good.port()) + " (interface 1)\";;\n"
                                  "Attic) echo 'can be reached at 127.0.0.1.:" + QByteArray::number(notAnObject.port()) + "';;\n"
                                  "Cellar) echo 'can be reached at 127.0.0.1:" + QByteArray::number(closed) + "';;\n"
                                  "Ghost) echo 'Lookup Ghost._murvelbox._tcp.local';;\n"
                                  "Slow) exec sleep 30;;\n"
                                  "esac";
        // Nothing on this port: a scan would find nothing, so any item comes from dns-sd.
        const Json found = runDiscovery(loopbackOptions(writeDnsSd(dir, browse, lookup), closedPort()));

        // Studio Box carries the ping reply as info. Attic and Cellar are kept with null info,
        // because their reply was not an object or never came. Ghost and Slow resolve to nothing
        // and are absent. Order follows the browse output.
        const Json expected = Json::array({item(QStringLiteral("Studio Box"), good.port(), Json::parse(kMurvelboxPing.toStdString())),
                                           item(QStringLiteral("Attic"), notAnObject.port(), nullptr),
                                           item(QStringLiteral("Cellar"), closed, nullptr)});
        QCOMPARE_JSON(found, expected);
        // Studio Box is probed once, although it was announced twice.
        QCOMPARE(good.hits(), 1);
        // dns-sd found peers, so no fallback line is written.
        QCOMPARE(m_console, QStringList());
    }

    void fallsBackToNetworkScan_data()
    {
        QTest::addColumn<QByteArray>("browse"); // empty: no dns-sd program at all
        QTest::addColumn<QStringList>("console");
        const QString scanLine = QStringLiteral("[--] Using fallback network scan for peer discovery");
        // Every row ends in the scan: a browse cut off by its timeout, one that exits with status
        // 3, one that lists no names, one whose names do not resolve, and no program at all. The
        // name A printed in some rows is not reported.
        QTest::newRow("browse never ends") << QByteArray("echo ' 9:15:02.121  Add  3  4  local.  _murvelbox._tcp.  A'\nexec sleep 30")
                                           << QStringList{scanLine};
        QTest::newRow("browse fails") << QByteArray("echo ' 9:15:02.121  Add  3  4  local.  _murvelbox._tcp.  A'\nexit 3")
                                      << QStringList{scanLine};
        QTest::newRow("browse finds nothing") << QByteArray("echo 'Browsing for _murvelbox._tcp.local'")
                                              << QStringList{scanLine};
        QTest::newRow("lookup resolves nothing") << QByteArray("echo ' 9:15:02.121  Add  3  4  local.  _murvelbox._tcp.  A'")
                                                 << QStringList{scanLine};
        // A missing program adds one more console line before the scan line.
        QTest::newRow("no dns-sd program")
            << QByteArray() << QStringList{QStringLiteral("[--] dns-sd.exe not available on Windows"), scanLine};
    }

    void fallsBackToNetworkScan()
    {
        QFETCH(QByteArray, browse);
        QFETCH(QStringList, console);
        FakePeer peer(200, kMurvelboxPing);
        QTemporaryDir dir;
        // An empty browse script stands for no program: the path names a file that is never
        // written.
        const QString program = browse.isEmpty() ? dir.filePath(QStringLiteral("no-such-dns-sd"))
                                                 : writeDnsSd(dir, browse);

        const Json found = runDiscovery(loopbackOptions(program, peer.port()));

        // The scan names the item from the name field of the ping reply.
        QCOMPARE_JSON(found, Json::array({item(QStringLiteral("Murvelbox"), peer.port(),
                                                Json::parse(kMurvelboxPing.toStdString()))}));
        QCOMPARE(peer.hits(), 1);
        QCOMPARE(m_console, console);
    }

    void scanKeepsOnlyMurvelboxReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("found");
        QTest::newRow("Murvelbox") << 200 << kMurvelboxPing << true;
        // An item is kept only for status 200 with a JSON object whose name is the expected
        // string. A different name, a name inside an array, no name, plain text or a 503 status
        // all drop it.
        QTest::newRow("another name") << 200 << QByteArray(R"({"status":"ok","name":"Otherbox"})") << false;
        QTest::newRow("name of another kind") << 200 << QByteArray(R"({"name":["Murvelbox"]})") << false;
        QTest::newRow("no name") << 200 << QByteArray(R"({"status":"ok"})") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("Murvelbox") << false;
        QTest::newRow("error status") << 503 << kMurvelboxPing << false;
    }

    void scanKeepsOnlyMurvelboxReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, found);
        FakePeer peer(status, body);
        QTemporaryDir dir;

        const Json result = runDiscovery(loopbackOptions(dir.filePath(QStringLiteral("no-such-dns-sd")), peer.port()));

        // Each row is probed exactly once, so a missing item means the reply was refused, not that
        // it was never reached.
        QCOMPARE(peer.hits(), 1);
        QCOMPARE(result.size(), std::size_t(found ? 1 : 0));
        // Even with nothing found, the result is an empty array rather than null.
        QVERIFY(result.is_array());
    }

    void scanSkipsOwnAddress()
    {
        FakePeer peer(200, kMurvelboxPing);
        QTemporaryDir dir;
        DiscoveryOptions options = loopbackOptions(dir.filePath(QStringLiteral("no-such-dns-sd")), peer.port());
        options.addressSource = [] { return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)}; };

        QCOMPARE_JSON(runDiscovery(options), Json::array());
        QCOMPARE(peer.hits(), 0);
    }

    void scanWithoutUsableAddressFindsNothing_data()
    {
        QTest::addColumn<int>("source");
        QTest::newRow("no addresses") << 0;
        QTest::newRow("listing fails") << 1;
        QTest::newRow("IPv6 first") << 2;
    }

    void scanWithoutUsableAddressFindsNothing()
    {
        QFETCH(int, source);
        FakePeer peer(200, kMurvelboxPing);
        QTemporaryDir dir;
        DiscoveryOptions options = loopbackOptions(dir.filePath(QStringLiteral("no-such-dns-sd")), peer.port());
        options.addressSource = [source] {
            if (source == 1)
                throw std::runtime_error("no interfaces");
            QList<QHostAddress> addresses;
            if (source == 2)
                addresses = {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QStringLiteral("127.0.0.10"))};
            return addresses;
        };

        QCOMPARE_JSON(runDiscovery(options), Json::array());
        QCOMPARE(peer.hits(), 0);
        // The fallback line is still written, although the scan has nowhere to look.
        QVERIFY(m_console.contains(QStringLiteral("[--] Using fallback network scan for peer discovery")));
    }
};

QTEST_GUILESS_MAIN(TestPeerDiscovery)
#include "test_peer_discovery.moc"
