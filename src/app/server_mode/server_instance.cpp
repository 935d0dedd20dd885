#include "app/server_mode/server_instance.h"

#include "app/server_mode/dev_log.h"

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <exception>

namespace murvel::app {

ServerInstance::ServerInstance(std::unique_ptr<AppConfig> config, std::unique_ptr<ToolResolver> tools,
                               const QString &appDir, const QString &assetDir, const MurvelServer::Options &options)
    : m_config(std::move(config)), m_tools(std::move(tools))
{
    m_server = std::make_unique<MurvelServer>(*m_config, *m_tools, appDir, assetDir, options);
}

// The server goes first: it refers to the configuration and the resolver.
ServerInstance::~ServerInstance()
{
    m_server.reset();
}

QCoro::Task<void> ServerInstance::start(MurvelServer::ReportFn report)
{
    m_starting = true;
    try {
        co_await m_server->start(std::move(report));
    } catch (...) {
        m_starting = false;
        emit startEnded();
        throw;
    }
    m_starting = false;
    emit startEnded();
}

// Also after a failed start: the services started before the listener failed keep running
// until stop (a job worker on the database, the sync engine).
QCoro::Task<void> ServerInstance::stop()
{
    if (m_starting)
        co_await qCoro(this, &ServerInstance::startEnded);
    if (m_stopped)
        co_return;
    m_stopped = true;
    co_await m_server->stop();
}

ServerStops &ServerStops::instance()
{
    static ServerStops stops;
    return stops;
}

QCoro::Task<void> ServerStops::stop(std::shared_ptr<ServerInstance> server)
{
    if (!server)
        co_return;
    m_running.push_back(server);
    try {
        co_await server->stop();
    } catch (const std::exception &e) {
        DevLog::instance().error(QStringLiteral("Server stop failed: ") + QString::fromUtf8(e.what()));
    }
    // One entry per stop asked for: the same instance may be stopped twice at once.
    m_running.erase(std::find(m_running.begin(), m_running.end(), server));
    emit oneEnded();
}

void ServerStops::stopInBackground(std::shared_ptr<ServerInstance> server)
{
    stop(std::move(server));
}

QCoro::Task<void> ServerStops::waitIdle()
{
    while (!m_running.empty())
        co_await qCoro(this, &ServerStops::oneEnded);
}

} // namespace murvel::app
