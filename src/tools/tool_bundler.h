#pragma once
#include "common/json.h"
#include "http_download.h"
#include "tool_sources.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace murvel {

struct ToolBundlerOptions
{
    ToolHosts hosts;
    DownloadPolicy policy;
    std::optional<PlatformArch> platform; // the running system when absent
    // Lines meant for standard error; tests read them.
    std::function<void(const QString &)> errorLine;
};

// Downloads, verifies, unpacks and installs ffmpeg, yt-dlp and whisper into "<app>/tools", and
// reports installed and latest versions.
class ToolBundler : public QObject
{
    Q_OBJECT
public:
    explicit ToolBundler(const QString &appDir, ToolBundlerOptions options = {}, QObject *parent = nullptr);

    // The installed path, or nothing when the install failed (the reason went to standard error).
    // Throws ArgumentFailure for an unknown name.
    QCoro::Task<std::optional<QString>> ensureTool(QString name, ProgressFn progress = {});
    // Whether `name` is a tool this installer knows, and the error that names it and the known ones.
    static bool knowsTool(const QString &name);
    static QString unknownToolText(const QString &name);
    QCoro::Task<Json> getToolInfo(QString name);
    QCoro::Task<Json> getAllToolInfo();
    QCoro::Task<std::optional<QString>> getInstalledVersion(QString name, QString programPath);
    QCoro::Task<std::optional<QString>> getLatestVersion(QString name);
    QCoro::Task<bool> isUpdateAvailable(QString name);

    const QString &toolsDir() const { return m_toolsDir; }
    const QString &tempDir() const { return m_tempDir; }
    PlatformArch platform() const;

private:
    ToolSource _validate(const QString &name) const;
    QCoro::Task<std::optional<QString>> _install(QString name, ToolSource source, ToolDownload download,
                                                 ProgressFn progress);
    QCoro::Task<bool> _checksumMatches(QString name, ToolDownload download, QString file);
    QCoro::Task<bool> _unpack(QString kind, QString archive, QString dir);
    QString _installedPath(const QString &name) const;
    void _installProgram(const QString &from, const QString &to) const;
    void _error(const QString &message) const;

    QString m_toolsDir;
    QString m_tempDir;
    ToolBundlerOptions m_options;
    QNetworkAccessManager m_network;
};

// The SHA-256 listed for `asset` in a checksum file ("<hex>  <name>" lines), lower-case.
std::optional<QString> checksumFor(const QByteArray &checksumFile, const QString &asset);
// The SHA-256 of a file in lower-case hex; throws when it cannot be read.
QString sha256OfFile(const QString &path);

} // namespace murvel
