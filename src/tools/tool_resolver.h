#pragma once
#include "common/json.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace murvel {

struct ToolInfo
{
    bool available = false;
    QString source; // "pre-bundled", "bundled", "system" or "missing"
    std::optional<QString> path;
};

// Tells where ffmpeg, yt-dlp and whisper are: the program's own tools folder, then the app
// folder's, then the system search path. A found tool is remembered until one of the tools
// folders or the search path changes (an install), or until its file is gone; a missing tool is
// searched for again at every lookup, so one installed on the system is seen at once.
class ToolResolver
{
public:
    // `programDir` defaults to the directory of the running executable.
    explicit ToolResolver(const QString &appDir, const QString &programDir = {});

    static const QStringList &toolNames();

    std::optional<QString> findTool(const QString &name) const;
    ToolInfo checkTool(const QString &name) const;
    // {"ffmpeg": bool, "ffmpeg_source": text, "yt-dlp": ..., "whisper": ...}
    Json checkAllTools() const;

    const QString &appToolsDir() const { return m_appToolsDir; }
    const QString &programToolsDir() const { return m_programToolsDir; }

    // "<dir>/<name>", "<dir>/<name>.exe", "<dir>/<name>.bin": the first that is a file.
    static std::optional<QString> findIn(const QString &dir, const QString &name);
    static std::optional<QString> which(const QString &name);

    // Forgets every remembered path (after an install).
    void forgetPaths() const;

private:
    ToolInfo search(const QString &name) const;
    // Changes when an entry of a tools folder or the search path changes.
    QString placesStamp() const;

    QString m_appToolsDir;
    QString m_programToolsDir;
    mutable std::map<QString, ToolInfo> m_found;
    mutable QString m_foundStamp;
};

} // namespace murvel
