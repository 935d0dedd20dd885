#pragma once
#include "common/json.h"
#include "http/request.h"
#include "http/response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace murvel {

// The whole request body of an upload may not exceed 500 MiB.
inline constexpr qint64 kUploadLimit = 524'288'000;

// Queues a follow-up job; nothing when no job queue is running.
using JobEnqueuer =
    std::function<std::optional<qint64>(const QString &type, const QString &idea, const Json &params)>;

struct UploadSettings
{
    QString mediaDir;
    // A folder on the media directory's file system that nothing lists (see uploadTempDir).
    QString tempDir;
    qint64 limit = kUploadLimit;
    JobEnqueuer enqueue; // empty without a job queue
    // Told the stored file's path relative to the media folder (the sync ledger records it).
    std::function<void(const QString &relativePath)> stored;
    // Uploaded audio files are queued for transcription ("auto_transcribe").
    bool transcribeAudio = false;
};

// "<data dir>/.murvelbox-tmp/uploads": where upload bodies are spooled before they are parsed.
QString uploadTempDir(const QString &dataDir);

// Removes what uploads interrupted by a crash left in the spool folder.
void clearUploadLeftovers(const QString &dataDir);

// The boundary parameter of a multipart content type, trimmed; empty when there is none.
QString _extractBoundary(const QString &contentType);

// "512 B", "1.5 KB", "572.2 MB", "1.0 GB".
QString _humanSize(qint64 bytes);

// POST /api/media/upload: streams the body to a spool file (memory stays flat), splits it as
// multipart/form-data and stores the "file" part under <media>/<idea>/original.
QCoro::Task<http::Response> handleUpload(http::Request &request, UploadSettings settings);

} // namespace murvel
