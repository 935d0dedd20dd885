// The download, extract_audio and thumbnail handlers of the job queue.
#include "job_queue.h"

#include "common/failures.h"
#include "common/path_guard.h"
#include "job_log.h"
#include "media_files.h"
#include "platform_ffmpeg.h"
#include "platform_ytdlp.h"

#include <QDir>
#include <QFileInfo>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

// The "source" parameter, which must name an existing file.
QString requireSource(const Json &params)
{
    // An empty source is an argument failure; a path that is missing or is not a regular file,
    // such as a directory, is a missing-file failure carrying the path.
    const QString source = jsonString(params, "source");
    if (source.isEmpty())
        throw ArgumentFailure(QStringLiteral("Missing 'source'"));
    if (!QFileInfo(source).isFile())
        throw MissingFileFailure(QStringLiteral("Source not found"), source);
    return source;
}

// A tool can exit 0 and write nothing (ffmpeg seeking past the end of a clip): a job is done only
// with a file that exists and is not empty.
void requireOutputFile(const QString &path)
{
    // QFileInfo reports size 0 for a file that does not exist, so missing and empty output fail
    // alike.
    if (QFileInfo(path).size() <= 0)
        throw StateFailure(QStringLiteral("no output was written (") + QFileInfo(path).fileName() + QLatin1Char(')'));
}

QString subdir(const QString &dir, const char *name)
{
    return QDir(dir).filePath(QLatin1String(name));
}

} // namespace

// The idea name comes from requests: it must stay inside the media folder.
QString JobQueue::_ideaMediaDir(const QString &idea) const
{
    // A relative storage path is joined to the data directory; an absolute one is used as it is.
    const QString mediaBase = QDir::cleanPath(QDir(m_dataDir).filePath(m_config->mediaStoragePath()));
    auto dir = containedPath(mediaBase, idea);
    // An idea that leads outside the media folder or resolves to the folder itself is refused, so
    // each idea gets its own subfolder.
    if (!dir || QDir::cleanPath(*dir) == QDir::cleanPath(QFileInfo(mediaBase).absoluteFilePath()))
        throw ArgumentFailure(QStringLiteral("Invalid idea name: ") + idea);
    return *dir;
}

QCoro::Task<Json> JobQueue::_procDownload(QString idea, Json params)
{
    const QString url = jsonString(params, "url");
    if (url.isEmpty())
        throw ArgumentFailure(QStringLiteral("Missing 'url'"));
    QString quality = jsonString(params, "quality");
    // An empty or absent "quality" falls back to the configured yt-dlp quality.
    if (quality.isEmpty())
        quality = m_config->ytdlpQuality();
    const QString ideaDir = _ideaMediaDir(idea);
    const QString original = subdir(ideaDir, "original");
    const QString thumbnails = subdir(ideaDir, "thumbnails");
    ensureDir(original);

    // The platform downloader is used only when set and available; otherwise the yt-dlp program is
    // resolved through the tool resolver and run directly.
    if (m_ytdlp && m_ytdlp->isAvailable()) {
        log(QStringLiteral("Downloading via PlatformYtdlp: ") + url);
        const DownloadResult download = co_await m_ytdlp->download(url, original, quality, this);
        // The thumbnail is moved before the media file is checked, so it stays in "thumbnails"
        // even when the job then fails.
        if (download.thumbnailPath && QFileInfo::exists(*download.thumbnailPath))
            moveIntoDir(*download.thumbnailPath, thumbnails);
        requireOutputFile(download.file);
        log(QStringLiteral("Downloaded: ") + download.file);
        // followUps reads "thumbnail_grabbed" to decide whether a thumbnail job is still needed.
        co_return Json{{"file", sstr(download.file)}, {"thumbnail_grabbed", download.thumbnailGrabbed}};
    }

    const QString program = PlatformYtdlp::requireYtdlp(m_toolResolver);
    log(QStringLiteral("Downloading (CLI fallback): ") + url);
    const QList<QPointer<QObject>> guards{QPointer<QObject>(this)};
    const YtdlpOutcome outcome = co_await runYtdlpDownload(program, url, original, quality, guards);
    if (outcome.image)
        moveIntoDir(*outcome.image, thumbnails);
    requireOutputFile(outcome.media);
    log(QStringLiteral("Downloaded: ") + outcome.media);
    // Here a thumbnail counts as grabbed exactly when the run left an image.
    co_return Json{{"file", sstr(outcome.media)}, {"thumbnail_grabbed", outcome.image.has_value()}};
}

QCoro::Task<Json> JobQueue::_procExtractAudio(QString idea, Json params)
{
    // The source is checked before any folder is created.
    const QString source = requireSource(params);
    const QString outputDir = subdir(_ideaMediaDir(idea), "audio");
    ensureDir(outputDir);

    QString output;
    if (m_ffmpeg && m_ffmpeg->isAvailable()) {
        log(QStringLiteral("Extracting audio via PlatformFfmpeg: ") + source);
        output = co_await m_ffmpeg->extractAudio(source, outputDir, this);
    } else {
        PlatformFfmpeg::requireFfmpeg(m_toolResolver);
        log(QStringLiteral("Extracting audio (CLI fallback): ") + source);
        output = PlatformFfmpeg::audioOutputPath(source, outputDir);
        const QStringList arguments = PlatformFfmpeg::extractAudioArguments(source, output);
        const QList<QPointer<QObject>> guards{QPointer<QObject>(this)};
        const ProcessResult run = co_await PlatformFfmpeg::runFfmpeg(m_toolResolver, arguments, guards);
        // A non-zero exit fails with an excerpt of ffmpeg's standard error.
        if (run.exitCode != 0)
            throw StateFailure(QStringLiteral("ffmpeg failed (rc=%1): ").arg(run.exitCode)
                               + stderrExcerpt(run.standardError, 500));
    }
    // Checked on both paths: a zero exit alone does not make the job done.
    requireOutputFile(output);
    log(QStringLiteral("Extracted audio: ") + output);
    co_return Json{{"file", sstr(output)}};
}

QCoro::Task<Json> JobQueue::_procThumbnail(QString idea, Json params)
{
    const QString source = requireSource(params);
    // Thumbnails made here go to the same "thumbnails" folder a download moves its image into.
    const QString outputDir = subdir(_ideaMediaDir(idea), "thumbnails");
    ensureDir(outputDir);

    QString output;
    if (m_ffmpeg && m_ffmpeg->isAvailable()) {
        log(QStringLiteral("Generating thumbnail via PlatformFfmpeg: ") + source);
        output = co_await m_ffmpeg->generateThumbnail(source, outputDir, this);
    } else {
        // The fallback writes to the path thumbnailOutputPath gives for this source and folder,
        // and the exit code decides failure before the output check.
        output = PlatformFfmpeg::thumbnailOutputPath(source, outputDir);
        const QList<QPointer<QObject>> guards{QPointer<QObject>(this)};
        const ProcessResult run = co_await PlatformFfmpeg::runThumbnail(m_toolResolver, source, output, guards);
        if (run.exitCode != 0)
            throw StateFailure(QStringLiteral("ffmpeg thumbnail failed (rc=%1)").arg(run.exitCode));
    }
    requireOutputFile(output);
    log(QStringLiteral("Thumbnail saved: ") + output);
    co_return Json{{"file", sstr(output)}};
}

} // namespace murvel
