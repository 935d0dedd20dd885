#pragma once
#include "server/app_config.h"
#include "server/murvel_server.h"
#include "tools/tool_resolver.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace murvel::app {

// One start of the server: its configuration, tool resolver and server object, which live and
// die together. A stop asked for while the start still runs waits for the start to end.
class ServerInstance : public QObject
{
    Q_OBJECT
public:
    ServerInstance(std::unique_ptr<AppConfig> config, std::unique_ptr<ToolResolver> tools, const QString &appDir,
                   const QString &assetDir, const MurvelServer::Options &options);
    ~ServerInstance() override;

    AppConfig &config() { return *m_config; }
    ToolResolver &tools() { return *m_tools; }
    MurvelServer &server() { return *m_server; }

    QCoro::Task<void> start(MurvelServer::ReportFn report);
    QCoro::Task<void> stop();

signals:
    void startEnded();

private:
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<ToolResolver> m_tools;
    std::unique_ptr<MurvelServer> m_server;
    bool m_starting = false;
    bool m_stopped = false;
};

// Every server stop of the process runs here: the instance stays alive until its stop ends, even
// when the screen that asked is gone, and a new start can wait until no stop is running.
class ServerStops : public QObject
{
    Q_OBJECT
public:
    static ServerStops &instance();

    // Stops the instance and resolves when it has stopped.
    QCoro::Task<void> stop(std::shared_ptr<ServerInstance> server);
    // Starts the stop without waiting for it.
    void stopInBackground(std::shared_ptr<ServerInstance> server);
    QCoro::Task<void> waitIdle();
    bool idle() const { return m_running.empty(); }

signals:
    void oneEnded();

private:
    std::vector<std::shared_ptr<ServerInstance>> m_running;
};

} // namespace murvel::app
