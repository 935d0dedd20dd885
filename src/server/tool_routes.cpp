// Tool routes: where the tools are, what is installed, and installing one.
#include "app_config.h"
#include "common/console.h"
#include "murvel_server.h"
#include "tools/download_progress.h"
#include "tools/tool_bundler.h"
#include "tools/tool_resolver.h"

#include <QPointer>

namespace murvel {

using http::Request;
using http::Response;

void MurvelServer::hostSetting(const char *section, const char *key, QString &target) const
{
    const auto value = m_config._nested(section, key);
    if (value && value->is_string() && !value->get<std::string>().empty())
        target = qstr(value->get<std::string>());
}

// Start step: the installer, with the release hosts the configuration may set under "tools".
void MurvelServer::startToolBundler()
{
    ToolBundlerOptions options = m_options.toolBundler;
    hostSetting("tools", "release_host", options.hosts.releaseHost);
    hostSetting("tools", "api_base", options.hosts.apiBase);
    hostSetting("tools", "mac_ffmpeg_host", options.hosts.macFfmpegHost);
    m_toolBundler = std::make_unique<ToolBundler>(m_appDir, options);
    consoleLine(QStringLiteral("  [OK] Tool bundler"));
}

// The model and tool downloads running now.
QCoro::Task<Response> MurvelServer::handleDownloads(Request &)
{
    co_return _jsonResponse(Json{{"downloads", m_downloads->running()}});
}

QCoro::Task<Response> MurvelServer::handleTools(Request &)
{
    co_return _jsonResponse(m_toolResolver.checkAllTools());
}

QCoro::Task<Response> MurvelServer::handleToolsBundled(Request &)
{
    if (!m_toolBundler)
        co_return _jsonResponse(Json{{"supported", false}});
    const Json tools = co_await m_toolBundler->getAllToolInfo();
    co_return _jsonResponse(Json{{"supported", true}, {"tools", tools}});
}

// A body that is not a JSON object, a tool that is not a text or a tool this installer does not
// know is refused with 400.
QCoro::Task<Response> MurvelServer::handleToolsInstall(Request &request)
{
    if (!m_toolBundler)
        co_return _error(400, QStringLiteral("Tool bundling not supported on this platform"));
    const Json body = co_await _parseJson(request);
    const auto tool = body.find("tool");
    if (tool == body.end() || tool->is_null())
        co_return _error(400, QStringLiteral("Missing tool name"));
    const QString name = jsonString(body, "tool");
    if (!ToolBundler::knowsTool(name))
        co_return _error(400, ToolBundler::unknownToolText(name));
    const QString kind = QStringLiteral("tool");
    const QPointer<DownloadProgress> board(m_downloads.get());
    ProgressFn progress = [board, kind, name](double fraction) {
        if (board)
            board->update(kind, name, fraction, QStringLiteral("Downloading..."));
    };
    m_downloads->begin(kind, name);
    std::optional<QString> path;
    try {
        path = co_await m_toolBundler->ensureTool(name, progress);
    } catch (...) {
        if (board)
            board->finish(kind, name, false, QStringLiteral("Failed to install ") + name);
        throw;
    }
    if (board)
        board->finish(kind, name, bool(path), path ? QStringLiteral("Installed") : QStringLiteral("Failed to install ") + name);
    if (!path)
        co_return _error(500, QStringLiteral("Failed to install ") + name);
    m_toolResolver.forgetPaths(); // the new program may come before the one found so far
    co_return _jsonResponse(Json{{"tool", sstr(name)}, {"path", sstr(*path)}, {"installed", true}});
}

} // namespace murvel
