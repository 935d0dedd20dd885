// The dashboard's static files: looked up in the packaged assets, never in the app directory,
// which holds the configuration and by default the data.
#include "common/atomic_file.h"
#include "common/path_guard.h"
#include "http/mime_types.h"
#include "murvel_server.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {

using http::Request;
using http::Response;

bool MurvelServer::_isStaticFile(const QString &path)
{
    static const char *const extensions[] = {".html", ".css", ".js", ".png", ".ico", ".svg", ".json", ".webmanifest"};
    for (const char *ext : extensions) {
        if (path.endsWith(QLatin1String(ext)))
            return true;
    }
    return false;
}

Response MurvelServer::_serveFile(const QString &name, const QByteArray &contentType) const
{
    const QString assetWeb = QDir(m_assetDir).filePath(QStringLiteral("assets/web"));
    const QString appWeb = QDir(m_appDir).filePath(QStringLiteral("assets/web"));
    // The asset directory itself is skipped when it is the app directory (the default layout puts
    // both beside the executable), so the configuration can never be served.
    const bool assetIsAppDir = QFileInfo(m_assetDir).canonicalFilePath() == QFileInfo(m_appDir).canonicalFilePath();
    QStringList bases{assetWeb};
    if (!assetIsAppDir)
        bases << m_assetDir;
    bases << appWeb;

    for (const QString &base : bases) {
        const auto path = containedPath(base, name);
        if (!path || !QFileInfo(*path).isFile())
            continue;
        const auto bytes = readWholeFile(*path);
        if (!bytes)
            continue;
        const QByteArray type = contentType.isEmpty() ? http::mimeTypeForFileName(name) : contentType;
        return Response::text(200, *bytes, type);
    }
    return _error(404, QStringLiteral("File not found: ") + name);
}

QCoro::Task<Response> MurvelServer::handleStatic(Request &request)
{
    const QString path = request.params.value(QStringLiteral("path"));
    if (!_isStaticFile(path))
        co_return _error(404, QStringLiteral("Not found"));
    co_return _serveFile(path);
}

} // namespace murvel
