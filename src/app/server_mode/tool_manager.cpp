/*
 * Keeps the tool manager screen's state in step with the running server's tool bundler. load
 * fetches the info of all tools into a map; install downloads one tool, records its progress
 * fraction and status text by name, then reloads. Both hold the server instance alive, and both
 * check a QPointer after each await so a destroyed screen drops results. Every change goes out
 * through changed.
 */
#include "app/server_mode/tool_manager.h"

#include "app/shell/json_variant.h"

#include <exception>

namespace murvel::app {

ToolManager::ToolManager(QObject *parent) : RunningServerView(parent) {}

ToolBundler *ToolManager::bundler() const
{
    MurvelServer *running = server();
    return running ? running->toolBundler() : nullptr;
}

QCoro::Task<void> ToolManager::load()
{
    QPointer<ToolManager> self(this);
    m_loading = true;
    emit changed();
    const std::shared_ptr<ServerInstance> keepAlive = keepServerAlive();
    ToolBundler *tools = bundler();
    Json info = Json::object();
    if (tools) {
        try {
            info = co_await tools->getAllToolInfo();
        } catch (const std::exception &) {
            info = Json::object();
        }
    }
    if (!self)
        co_return;
    m_toolInfo = jsonToVariant(info).toMap();
    m_loading = false;
    emit changed();
}

QCoro::Task<void> ToolManager::install(QString name)
{
    // The server object stays alive until the install ends, even if the server stops meanwhile.
    const std::shared_ptr<ServerInstance> keepAlive = keepServerAlive();
    ToolBundler *tools = bundler();
    // Without a bundler there is no running server. A name already in m_progress is being
    // installed, so a repeated click does nothing.
    if (!tools || m_progress.contains(name))
        co_return;
    QPointer<ToolManager> self(this);
    m_progress[name] = 0.0;
    m_statusText[name] = QStringLiteral("Downloading...");
    emit changed();
    // Captures the QPointer, not this, because the bundler may report progress after the screen is
    // gone.
    ProgressFn progress = [self, name](double fraction) {
        if (!self)
            return;
        self->m_progress[name] = fraction;
        emit self->changed();
    };
    std::optional<QString> path;
    try {
        path = co_await tools->ensureTool(name, progress);
    } catch (const std::exception &) {
        path.reset();
    }
    if (!self)
        co_return;
    m_progress.remove(name);
    m_statusText[name] = path ? QStringLiteral("Installed") : QStringLiteral("Failed");
    emit changed();
    // Reloads so toolInfo shows the newly installed tool.
    co_await load();
}

} // namespace murvel::app
