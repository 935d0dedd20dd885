#pragma once
#include "server/app_config.h"
#include "server/murvel_server.h"
#include "support/test_http_client.h"
#include "tools/tool_resolver.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace murvel::test {

// Starts the server and gives the start's error text, or an empty text when it started
// (an exception escaping a task given to QCoro::waitFor would never end the wait).
QCoro::Task<QString> startCatchingError(MurvelServer &server, MurvelServer::ReportFn report = {});

// The options with every outside host and discovery kept on loopback, dns-sd off and the LAN
// address fixed to 127.0.0.1 (what each test server runs with).
MurvelServer::Options keepOnLoopback(MurvelServer::Options options);

// A real server on 127.0.0.1 with port 0 in temporary app, asset and data folders.
class TestServer
{
public:
    struct Setup
    {
        // Applied to the configuration document before load (written to the file).
        std::function<void(Json &)> editConfig;
        MurvelServer::Options options;
        // Runs on the empty app folder (also the data folder) before the server starts.
        std::function<void(const QString &appDir)> prepareAppDir;
    };

    TestServer();
    explicit TestServer(Setup setup);
    ~TestServer();

    MurvelServer &server() { return *m_server; }
    AppConfig &config() { return *m_config; }
    quint16 port() const { return m_server->listeningPort(); }
    QString token() const { return m_config->authToken(); }
    QString appDir() const { return m_appDir.path(); }
    QString assetDir() const { return m_assetDir.path(); }
    QByteArray bearer() const { return "Bearer " + token().toUtf8(); }
    const QStringList &console() const { return m_console; }

    TestHttpClient client() const { return TestHttpClient(port()); }
    // As after a SIGKILL: the server goes without its stop step (nothing saved on the way out,
    // timers and queued notices dropped), then starts again over the same folders and port.
    // Call only while no request or exchange of this server is in flight.
    // `whileDown` runs between the two (files changed while no server runs).
    void crashAndRestart(const std::function<void()> &whileDown = {});
    // The same with the stop step run first, as when the user stops the server.
    void stopAndRestart(const std::function<void()> &whileDown = {});

    // A request carrying the server token as a bearer header.
    HttpReply get(const QByteArray &target);
    HttpReply postJson(const QByteArray &target, const Json &body);

private:
    void startServer();
    void restartOnSamePort(quint16 port, const std::function<void()> &whileDown);

    QTemporaryDir m_appDir;
    QTemporaryDir m_assetDir;
    QStringList m_console;
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<ToolResolver> m_tools;
    std::unique_ptr<MurvelServer> m_server;
    MurvelServer::Options m_options;
};

} // namespace murvel::test
