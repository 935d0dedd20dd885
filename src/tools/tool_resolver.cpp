/*
 * Locates each tool in the program's tools folder, then the app's tools folder, then the system
 * search path, and caches what it finds. checkTool builds a stamp from PATH and both folders'
 * modification times. When the stamp differs from the last one, the whole cache is dropped. A
 * cached path is used only while its file still exists. Only found tools are cached, so a missing
 * tool is searched for on every call.
 */
#include "tool_resolver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace murvel {

ToolResolver::ToolResolver(const QString &appDir, const QString &programDir)
    : m_appToolsDir(QDir(appDir).filePath(QStringLiteral("tools")))
    , m_programToolsDir(QDir(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir)
                            .filePath(QStringLiteral("tools")))
{
}

const QStringList &ToolResolver::toolNames()
{
    static const QStringList names{QStringLiteral("ffmpeg"), QStringLiteral("yt-dlp"),
                                   QStringLiteral("whisper")};
    return names;
}

std::optional<QString> ToolResolver::findIn(const QString &dir, const QString &name)
{
    if (!QFileInfo(dir).isDir())
        return std::nullopt;
    // Suffixes are tried in this order, so a plain-named file wins over .exe and then .bin.
    for (const char *suffix : {"", ".exe", ".bin"}) {
        const QString candidate = dir + QLatin1Char('/') + name + QLatin1String(suffix);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

// The search path lookup is done in-process instead of running the system's locator command:
// same answer, without blocking the event loop on a child process for every job.
std::optional<QString> ToolResolver::which(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QString> ToolResolver::findTool(const QString &name) const
{
    return checkTool(name).path;
}

void ToolResolver::forgetPaths() const
{
    m_found.clear();
    m_foundStamp.clear();
}

QString ToolResolver::placesStamp() const
{
    // The stamp is the PATH value plus one line per folder with its modification time in ms, or
    // "-" when the folder is absent. Adding or removing a file in a folder changes that time.
    QString stamp = qEnvironmentVariable("PATH");
    for (const QString &dir : {m_programToolsDir, m_appToolsDir}) {
        const QFileInfo info(dir);
        stamp += QLatin1Char('\n')
                 + (info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) : QStringLiteral("-"));
    }
    return stamp;
}

ToolInfo ToolResolver::checkTool(const QString &name) const
{
    const QString stamp = placesStamp();
    if (stamp != m_foundStamp) {
        m_found.clear();
        m_foundStamp = stamp;
    }
    const auto known = m_found.find(name);
    // A cached entry always has a path, since only available results are stored.
    if (known != m_found.end() && QFileInfo(*known->second.path).isFile())
        return known->second;
    ToolInfo info = search(name);
    if (info.available)
        m_found[name] = info;
    else
        m_found.erase(name);
    return info;
}

ToolInfo ToolResolver::search(const QString &name) const
{
    // The program's folder comes first, so a pre-bundled copy shadows one installed into the app
    // folder.
    if (auto p = findIn(m_programToolsDir, name))
        return {true, QStringLiteral("pre-bundled"), p};
    if (auto p = findIn(m_appToolsDir, name))
        return {true, QStringLiteral("bundled"), p};
    if (auto p = which(name))
        return {true, QStringLiteral("system"), p};
    return {false, QStringLiteral("missing"), std::nullopt};
}

Json ToolResolver::checkAllTools() const
{
    Json result = Json::object();
    for (const QString &name : toolNames()) {
        const ToolInfo info = checkTool(name);
        result[sstr(name)] = info.available;
        result[sstr(name + QStringLiteral("_source"))] = sstr(info.source);
    }
    return result;
}

} // namespace murvel
