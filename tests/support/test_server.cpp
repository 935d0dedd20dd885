#include "test_server.h"

#include "common/atomic_file.h"
#include "common/console.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <stdexcept>

namespace murvel::test {

QCoro::Task<QString> startCatchingError(MurvelServer &server, MurvelServer::ReportFn report)
{
    // The exception is caught inside the task and returned as text, so QCoro::waitFor always gets
    // a value back.
    try {
        co_await server.start(std::move(report));
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

MurvelServer::Options keepOnLoopback(MurvelServer::Options options)
{
    options.mdnsEnabled = false;
    // The tool installer never reaches a real release host from a test.
    if (options.toolBundler.hosts.releaseHost == ToolHosts().releaseHost) {
        const QString closedPort = QStringLiteral("https://127.0.0.1:9");
        options.toolBundler.hosts.releaseHost = closedPort;
        options.toolBundler.hosts.apiBase = closedPort;
        options.toolBundler.hosts.macFfmpegHost = closedPort;
    }
    // Keyed on voskBase only: whisperBase is replaced whenever voskBase is still the default.
    if (options.stt.modelHosts.voskBase == ModelHosts().voskBase) {
        options.stt.modelHosts.whisperBase = QStringLiteral("https://127.0.0.1:9/");
        options.stt.modelHosts.voskBase = QStringLiteral("https://127.0.0.1:9");
    }
    // Discovery stays on loopback: no dns-sd, a scan of 127.0.0.x against a closed port.
    if (!options.discovery.addressSource) {
        options.discovery.dnsSdProgram = QStringLiteral("murvelbox-test-no-dns-sd");
        options.discovery.addressSource = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.10"))}; };
        options.discovery.scanPort = 9;
        options.discovery.probeTimeoutMs = 200;
    }
    // A test that supplies its own override keeps it.
    if (!options.localIpOverride)
        options.localIpOverride = [] { return QStringLiteral("127.0.0.1"); };
    return options;
}

TestServer::TestServer() : TestServer(Setup{}) {}

TestServer::TestServer(Setup setup)
{
    setConsoleSink([this](const QString &line) { m_console << line; });

    if (setup.prepareAppDir)
        setup.prepareAppDir(m_appDir.path());
    Json document = AppConfig::defaults();
    // Port 0 lets the system pick a free port; port() reads the one actually bound from the
    // running server.
    document["server"]["port"] = 0;
    document["server"]["bind"] = "127.0.0.1";
    if (setup.editConfig)
        setup.editConfig(document);
    // The file is written before AppConfig loads, so the load sees the edits made by editConfig.
    writeFileAtomic(QDir(m_appDir.path()).filePath(QStringLiteral("murvelbox_config.json")), jsonBytes(document, 2));

    m_config = std::make_unique<AppConfig>(m_appDir.path());
    m_config->load();
    m_tools = std::make_unique<ToolResolver>(m_appDir.path(), m_appDir.path());
    m_options = keepOnLoopback(setup.options);
    startServer();
}

void TestServer::startServer()
{
    m_server = std::make_unique<MurvelServer>(*m_config, *m_tools, m_appDir.path(), m_assetDir.path(), m_options);
    const QString error = QCoro::waitFor(startCatchingError(*m_server));
    if (!error.isEmpty())
        throw std::runtime_error("test server did not start: " + error.toStdString());
}

void TestServer::crashAndRestart(const std::function<void()> &whileDown)
{
    const quint16 used = port();
    // Destroying the server without awaiting stop() skips its stop step, which is what
    // crashAndRestart is meant to imitate.
    m_server.reset();
    restartOnSamePort(used, whileDown);
}

void TestServer::stopAndRestart(const std::function<void()> &whileDown)
{
    const quint16 used = port();
    QCoro::waitFor(m_server->stop());
    m_server.reset();
    restartOnSamePort(used, whileDown);
}

void TestServer::restartOnSamePort(quint16 used, const std::function<void()> &whileDown)
{
    if (whileDown)
        whileDown();
    // Peers know the server by its port: it comes back on the same one.
    const QString configFile = QDir(m_appDir.path()).filePath(QStringLiteral("murvelbox_config.json"));
    // A missing or unparsable file falls back to an empty object, so then only server.port is
    // written back.
    Json document = parseJson(readWholeFile(configFile).value_or(QByteArray())).value_or(Json::object());
    document["server"]["port"] = used;
    writeFileAtomic(configFile, jsonBytes(document, 2));
    // A fresh AppConfig is needed so the new port is read from the file.
    m_config = std::make_unique<AppConfig>(m_appDir.path());
    m_config->load();
    startServer();
}

TestServer::~TestServer()
{
    // The stop step runs only for a server that is still running.
    if (m_server && m_server->isRunning())
        QCoro::waitFor(m_server->stop());
    m_server.reset();
    // The sink captures this, so it is cleared before the object goes away.
    setConsoleSink({});
}

HttpReply TestServer::get(const QByteArray &target)
{
    // client() makes a new TestHttpClient on each call, so each of these requests opens its own
    // connection.
    return client().get(target, {{"Authorization", bearer()}});
}

HttpReply TestServer::postJson(const QByteArray &target, const Json &body)
{
    return client().postJson(target, body, {{"Authorization", bearer()}});
}

} // namespace murvel::test
