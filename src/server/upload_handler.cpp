/*
 * Takes a multipart/form-data upload and files its "file" part as media for an idea. handleUpload
 * checks the content type, the boundary and any announced length, then spoolBody streams the body
 * into a temporary file in the spool folder. readFields scans that file once and keeps only the
 * "idea" text and the file part's offset and length. After the idea and file name pass their
 * checks, storeByteRange copies that byte range from the same spool file into
 * <media>/<idea>/original. Last come the stored callback, the queued follow-up jobs and a JSON
 * reply built from the name actually stored.
 */
#include "upload_handler.h"

#include "common/path_guard.h"
#include "http/mime_types.h"
#include "jobs/media_files.h"
#include "mapped_file_source.h"
#include "multipart.h"
#include "name_checks.h"
#include "upload_storage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace murvel {

using http::Response;

namespace {


// Gives the first capture group, or an empty string when there is no match, so readFields ignores
// a part whose headers carry no quoted name.
QString firstGroup(const QRegularExpression &re, const QString &text)
{
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString partName(const MultipartSpan &part)
{
    // For `form-data; name="file"; filename="clip.mp4"` this gives file, and fileNameOf gives
    // clip.mp4; an unquoted value gives an empty string.
    static const QRegularExpression kName(QStringLiteral("name=\"([^\"]*)\""));
    return firstGroup(kName, part.headers.value(QStringLiteral("content-disposition")));
}

QString fileNameOf(const MultipartSpan &part)
{
    static const QRegularExpression kFileName(QStringLiteral("filename=\"([^\"]*)\""));
    return firstGroup(kFileName, part.headers.value(QStringLiteral("content-disposition")));
}

// The jobs an uploaded file starts: a video gives its audio and a thumbnail, an audio file goes
// straight to transcription (when transcription follows on its own).
QList<std::pair<const char *, Json>> followUpJobs(const QString &storedPath, bool transcribeAudio)
{
    const Json source{{"source", sstr(storedPath)}};
    // The video test comes first, so a video gets both jobs whatever transcribeAudio says. A file
    // that is neither video nor audio queues nothing.
    if (isVideoFile(storedPath))
        return {{"extract_audio", source}, {"thumbnail", source}};
    if (isAudioFile(storedPath) && transcribeAudio)
        return {{"transcribe", source}};
    return {};
}

// The fields the upload needs; a later part of the same name overrides an earlier one.
struct UploadFields
{
    // Counts every part, including ones with unknown names, so zero means the body held no parts
    // at all.
    qint64 partCount = 0;
    std::optional<QString> idea;
    bool ideaTooLong = false;
    std::optional<MultipartSpan> file;
};

// The spool is mapped rather than read into memory. The file part stays as an offset and length
// into the same spool, which storeByteRange later copies from.
UploadFields readFields(QFile &body, const QString &boundary)
{
    MappedFileSource source(body);
    UploadFields fields;
    fields.partCount = forEachMultipartPart(source, boundary, [&](MultipartSpan &&part) {
        const QString name = partName(part);
        if (name == QLatin1String("idea")) {
            // Anything longer than a path can be is refused before it is decoded.
            fields.ideaTooLong = part.length > kMaxIdeaBytes;
            // A too-long idea is stored as an empty string, and handleUpload checks ideaTooLong
            // before it checks for emptiness, so the reply says "Invalid idea" rather than
            // "missing".
            fields.idea = fields.ideaTooLong
                ? QString()
                : QString::fromUtf8(source.view(part.offset, part.length)).trimmed();
        } else if (name == QLatin1String("file")) {
            fields.file = std::move(part);
        }
    });
    return fields;
}

// Yields nothing on success and a ready reply on failure. Exceptions that do not derive from
// std::exception still propagate to the caller.
QCoro::Task<std::optional<Response>> spoolBody(http::Request &request, QFile &spool, qint64 limit)
{
    std::optional<Response> failure;
    try {
        co_await request.readBodyInto(&spool, limit);
        // The flush puts buffered bytes into the file before readFields maps it; without it the
        // last bytes could be missing from the parse.
        if (!spool.flush())
            throw std::runtime_error(spool.errorString().toStdString());
    } catch (const http::BodyTooLarge &) {
        // This also catches bodies that announced no length, or a smaller one, and then grew past
        // the limit.
        failure = Response::error(413, QStringLiteral("Upload exceeds maximum size of ") + _humanSize(limit));
    } catch (const std::exception &e) {
        failure = Response::error(500, QStringLiteral("Failed to read request body: ") + QString::fromUtf8(e.what()));
    }
    co_return failure;
}

Json uploadReply(const QString &idea, const QString &storedPath, const QString &name, const Json &jobs)
{
    const qint64 size = QFileInfo(storedPath).size();
    Json reply = Json::object();
    reply["status"] = "uploaded";
    reply["file"] = Json{{"path", sstr(QStringLiteral("MEDIA/") + idea + QStringLiteral("/original/") + name)},
                         {"filename", sstr(name)},
                         {"size", size},
                         {"size_human", sstr(_humanSize(size))},
                         {"type", http::mimeTypeForFileName(name).toStdString()},
                         {"idea", sstr(idea)}};
    if (!jobs.empty())
        reply["queued_jobs"] = jobs;
    return reply;
}

} // namespace

QString uploadTempDir(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral(".murvelbox-tmp/uploads"));
}

void clearUploadLeftovers(const QString &dataDir)
{
    const QString dir = uploadTempDir(dataDir);
    // A link in place of the folder is removed, never followed.
    for (const QString &path : {QFileInfo(dir).path(), dir}) {
        if (QFileInfo(path).isSymLink()) {
            QFile::remove(path);
            return;
        }
    }
    QDir(dir).removeRecursively();
}

QString _extractBoundary(const QString &contentType)
{
    // Group 1 captures an optional quote that \1 then requires again, and the lazy group stops at
    // the first semicolon or the end. For example, `multipart/form-data; boundary="ab c"; x=1`
    // gives ab c.
    static const QRegularExpression kBoundary(QStringLiteral("boundary=(\"?)(.+?)\\1(;|$)"));
    const QRegularExpressionMatch m = kBoundary.match(contentType);
    return m.hasMatch() ? m.captured(2).trimmed() : QString();
}

QString _humanSize(qint64 bytes)
{
    // Under 1024 bytes the count is shown as is; under 1 MiB it is shown in KB; from 1 GiB in GB;
    // otherwise in MB. For example, 1536 gives 1.5 KB and 600000000 gives 572.2 MB.
    constexpr double kKb = 1024.0, kMb = 1024.0 * 1024.0, kGb = 1024.0 * 1024.0 * 1024.0;
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < qint64(kMb))
        return QString::number(double(bytes) / kKb, 'f', 1) + QStringLiteral(" KB");
    if (bytes >= qint64(kGb))
        return QString::number(double(bytes) / kGb, 'f', 1) + QStringLiteral(" GB");
    return QString::number(double(bytes) / kMb, 'f', 1) + QStringLiteral(" MB");
}

QCoro::Task<Response> handleUpload(http::Request &request, UploadSettings settings)
{
    const QString contentType = QString::fromUtf8(request.headers.value("content-type"));
    if (!contentType.contains(QLatin1String("multipart/form-data")))
        co_return Response::error(400, QStringLiteral("Expected multipart/form-data"));
    const QString boundary = _extractBoundary(contentType);
    if (boundary.isEmpty())
        co_return Response::error(400, QStringLiteral("Missing or invalid boundary in Content-Type"));
    // An oversized Content-Length is refused before any body byte is read. Bodies without one are
    // still capped while spooling.
    if (const auto announced = request.contentLength(); announced && *announced > settings.limit) {
        co_return Response::error(413, QStringLiteral("Upload too large: ") + _humanSize(*announced)
                                           + QStringLiteral(" exceeds limit of ") + _humanSize(settings.limit));
    }

    // The spool file disappears with this frame, whatever the outcome.
    QTemporaryFile spool(QDir(settings.tempDir).filePath(QStringLiteral("body-XXXXXX")));
    // The folder must exist before the temporary file can be created in it.
    if (!QDir().mkpath(settings.tempDir) || !spool.open())
        co_return Response::error(500, QStringLiteral("Failed to read request body: ") + spool.errorString());
    if (auto failure = co_await spoolBody(request, spool, settings.limit))
        co_return std::move(*failure);

    const UploadFields fields = readFields(spool, boundary);
    if (fields.partCount == 0)
        co_return Response::error(400, QStringLiteral("No multipart parts found"));
    if (fields.ideaTooLong)
        co_return Response::error(400, QStringLiteral("Invalid idea"));
    const QString idea = fields.idea.value_or(QString());
    if (idea.isEmpty())
        co_return Response::error(400, QStringLiteral("Missing required field: idea"));
    if (!isUsableIdeaName(idea))
        co_return Response::error(400, QStringLiteral("Invalid idea"));
    // An empty file part counts the same as a missing one.
    if (!fields.file || fields.file->length == 0)
        co_return Response::error(400, QStringLiteral("Missing required field: file"));
    const QString fileName = fileNameOf(*fields.file);
    if (fileName.isEmpty())
        co_return Response::error(400, QStringLiteral("Uploaded file has no filename"));
    const auto sanitized = sanitizeUploadName(fileName);
    if (!sanitized)
        co_return Response::error(400, QStringLiteral("Invalid filename"));

    // When containedPath yields nothing for this idea, the reply is 403 and nothing is created.
    const auto targetDir = containedPath(settings.mediaDir, idea + QStringLiteral("/original"));
    if (!targetDir)
        co_return Response::error(403, QStringLiteral("Forbidden"));
    // CreatedDirectories remembers only the folders it made itself. rollback is called when either
    // creating the folder or storing the file throws, so the failed upload leaves no new empty
    // folders.
    CreatedDirectories created;
    QString stored, writeError;
    try {
        if (!created.make(*targetDir))
            throw std::runtime_error(("Cannot create directory " + *targetDir).toStdString());
        stored = storeByteRange(spool, fields.file->offset, fields.file->length, settings.tempDir, *targetDir,
                                *sanitized);
    } catch (const std::exception &e) {
        created.rollback();
        writeError = QString::fromUtf8(e.what());
    }
    if (stored.isEmpty())
        co_return Response::error(500, QStringLiteral("Failed to write file: ") + writeError);

    // The stored name can differ from the sanitized one, for example clip_1.mp4 when clip.mp4
    // already exists.
    const QString storedPath = QDir(*targetDir).filePath(stored);
    if (settings.stored)
        settings.stored(QDir(settings.mediaDir).relativeFilePath(storedPath));
    Json jobs = Json::array();
    if (settings.enqueue) {
        for (const auto &[type, params] : followUpJobs(storedPath, settings.transcribeAudio)) {
            // An enqueuer that returns nothing just leaves that job out of queued_jobs.
            if (auto id = settings.enqueue(QString::fromLatin1(type), idea, params))
                jobs.push_back(*id);
        }
    }
    // The reply is built from the stored name, so its path, filename and type describe the file as
    // it was actually written.
    co_return Response::json(uploadReply(idea, storedPath, stored, jobs));
}

} // namespace murvel
