// Media listing, upload, ingest, deletion and serving.
#include "app_config.h"
#include "common/path_guard.h"
#include "http/file_validators.h"
#include "http/mime_types.h"
#include "jobs/job_queue.h"
#include "murvel_server.h"
#include "name_checks.h"
#include "upload_handler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace murvel {

using http::Request;
using http::Response;

namespace {

// The shared 403 reply whenever a requested path is refused by a containment check.
Response forbidden()
{
    return MurvelServer::_error(403, QStringLiteral("Forbidden"));
}

// Walks ideaDir and its subfolders, hidden files included. Each entry gets its name, its folder
// relative to ideaDir, its size and a MIME type guessed from the file name.
Json mediaFiles(const QString &mediaDir, const QString &ideaDir)
{
    Json files = Json::array();
    const QDir idea(ideaDir);
    QDirIterator it(ideaDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // A link leading out of the media folder is not shown.
        if (!isInsideDirectory(mediaDir, info.filePath()))
            continue;
        // For a file directly in ideaDir this gives "." and the entry shows an empty subdir. A
        // file at ideaDir/clips/a.mp4 gets subdir "clips".
        const QString subdir = idea.relativeFilePath(info.path());
        files.push_back(Json{{"name", sstr(info.fileName())},
                             {"subdir", sstr(subdir == QLatin1String(".") ? QString() : subdir)},
                             {"size", info.size()},
                             {"type", http::mimeTypeForFileName(info.fileName()).toStdString()}});
    }
    return files;
}

} // namespace

// Gives no job id when the job queue did not start, so callers must handle an empty result.
std::optional<qint64> MurvelServer::enqueueJob(const QString &type, const QString &idea, const Json &params)
{
    if (!m_jobQueue)
        return std::nullopt;
    return m_jobQueue->enqueue(type, idea, params);
}

QCoro::Task<Response> MurvelServer::handleMediaList(Request &request)
{
    // The reply echoes this raw, still-encoded value, while the decoded form chooses the folder.
    const QString raw = request.params.value(QStringLiteral("idea"));
    const auto dir = containedPath(m_mediaDir, percentDecoded(raw));
    if (!dir)
        co_return forbidden();
    // A missing idea folder is not an error: the reply simply lists no files.
    const Json files = QFileInfo(*dir).isDir() ? mediaFiles(m_mediaDir, *dir) : Json::array();
    co_return _jsonResponse(Json{{"idea", sstr(raw)}, {"files", files}});
}

QCoro::Task<Response> MurvelServer::handleMediaFile(Request &request)
{
    // The parameter is percent-decoded before containedPath checks it, so encoded separators are
    // judged in their decoded form.
    const auto path = containedPath(m_mediaDir, percentDecoded(request.params.value(QStringLiteral("path"))));
    if (!path)
        co_return forbidden();
    const QFileInfo info(*path);
    if (!info.isFile())
        co_return _error(404, QStringLiteral("File not found"));
    co_return http::fileResponse(*path, request.headers, http::mimeTypeForFileName(info.fileName()));
}

QCoro::Task<Response> MurvelServer::handleMediaIngest(Request &request)
{
    // A body that is not a JSON object throws here and becomes the generic 500 reply.
    const Json body = co_await _parseJson(request);
    const QString url = jsonString(body, "url").trimmed();
    const QString idea = jsonString(body, "idea").trimmed();
    if (url.isEmpty() || idea.isEmpty())
        co_return _error(400, QStringLiteral("Missing url or idea"));
    // The same checks as an upload, so the job is not left to fail later.
    if (!isUsableIdeaName(idea))
        co_return _error(400, QStringLiteral("Invalid idea"));
    // Only containment of the name is checked; the idea folder does not have to exist yet.
    if (!containedPath(m_mediaDir, idea))
        co_return forbidden();
    const Json params = Json{{"url", sstr(url)}, {"quality", sstr(m_config.ytdlpQuality())}};
    const std::optional<qint64> job = enqueueJob(QStringLiteral("download"), idea, params);
    // The status is "queued" whether or not a queue took the job. Only job_id, which is null
    // without a queue, tells the two cases apart.
    co_return _jsonResponse(Json{{"status", "queued"}, {"job_id", job ? Json(*job) : Json()}});
}

QCoro::Task<Response> MurvelServer::handleMediaUpload(Request &request)
{
    // The upload handler gets callbacks rather than the server. Jobs go through enqueueJob, and
    // each stored file is noted as a "create" change with an empty base version.
    UploadSettings settings;
    settings.mediaDir = m_mediaDir;
    settings.tempDir = uploadTempDir(m_dataDir);
    settings.enqueue = [this](const QString &type, const QString &idea, const Json &params) {
        return enqueueJob(type, idea, params);
    };
    settings.stored = [this](const QString &relativePath) {
        noteMediaChange(QStringLiteral("create"), relativePath, QString());
    };
    settings.transcribeAudio = m_config.autoTranscribe();
    co_return co_await handleUpload(request, std::move(settings));
}

QCoro::Task<Response> MurvelServer::handleMediaDelete(Request &request)
{
    const Json body = co_await _parseJson(request);
    // Both fields are joined and resolved against the absolute media folder, and cleanPath folds
    // ".." segments. For example, idea ".." with file "x.txt" resolves to x.txt in the media
    // folder's parent, which the check below refuses.
    const QString relative = jsonString(body, "idea") + QLatin1Char('/') + jsonString(body, "file");
    const QString path = QDir::cleanPath(QDir(m_mediaDir).absolutePath() + QLatin1Char('/') + relative);
    // Existence is tested before containment, so a path outside the media folder that does not
    // exist gets 404, not 403.
    if (!QFileInfo(path).isFile())
        co_return _error(404, QStringLiteral("File not found"));
    if (!isInsideDirectory(m_mediaDir, path))
        co_return forbidden();
    const QString stored = QDir(m_mediaDir).relativeFilePath(path);
    // The version must be read while the file still exists, because it becomes the base hash of
    // the delete note below.
    const QString base = mediaVersion(stored);
    QFile file(path);
    if (!file.remove())
        throw std::runtime_error(("Cannot delete " + path + ": " + file.errorString()).toStdString());
    noteMediaChange(QStringLiteral("delete"), stored, base);
    co_return _jsonResponse(Json{{"status", "deleted"}});
}

} // namespace murvel
