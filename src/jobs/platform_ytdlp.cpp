/*
 * Drives yt-dlp to download a URL into a folder and reports the resulting media file and
 * thumbnail. download creates the folder, resolves the program and builds guards from itself and
 * the caller's object. It then awaits runYtdlpDownload, which runs the command and finds the
 * result by scanning the folder for its newest media and image files rather than by reading
 * yt-dlp's output. DownloadResult carries those paths and turns them into the JSON the job
 * reports.
 */
#include "platform_ytdlp.h"

#include "common/failures.h"
#include "job_log.h"
#include "media_files.h"
#include "tools/process_runner.h"
#include "tools/tool_resolver.h"
#include "ytdlp_messages.h"

#include <QDir>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("platform_ytdlp", message);
}

} // namespace

// Absent optionals become JSON null; "title" stays null for results built by download, which never
// sets it.
Json DownloadResult::toJson() const
{
    return Json{{"file", sstr(file)},
                {"thumbnail_grabbed", thumbnailGrabbed},
                {"thumbnail_path", thumbnailPath ? Json(sstr(*thumbnailPath)) : Json()},
                {"title", title ? Json(sstr(*title)) : Json()}};
}

PlatformYtdlp::PlatformYtdlp(ToolResolver &toolResolver, QObject *parent)
    : QObject(parent)
    , m_toolResolver(toolResolver)
{
}

bool PlatformYtdlp::isAvailable() const
{
    return m_toolResolver.findTool(QStringLiteral("yt-dlp")).has_value();
}

QString PlatformYtdlp::requireYtdlp(const ToolResolver &toolResolver)
{
    auto program = toolResolver.findTool(QStringLiteral("yt-dlp"));
    if (!program)
        throw StateFailure(QStringLiteral("yt-dlp not found (not in PATH or bundled)"));
    return *program;
}

// yt-dlp fills in the "%(title)s.%(ext)s" template itself, so the file is named after the video's
// title. "--write-info-json" and "--write-thumbnail" put a metadata file and an image beside it.
QStringList PlatformYtdlp::downloadArguments(const QString &quality, const QString &outputDir, const QString &url)
{
    // "--" ends the options, so a URL that begins with "-" is never read as one.
    return {QStringLiteral("-f"), ytdlpFormat(quality), QStringLiteral("--write-info-json"), QStringLiteral("--write-thumbnail"),
            QStringLiteral("-o"), QDir(outputDir).filePath(QStringLiteral("%(title)s.%(ext)s")),
            QStringLiteral("--"), url};
}

QCoro::Task<YtdlpOutcome> runYtdlpDownload(QString program, QString url, QString outputDir, QString quality,
                                           QList<QPointer<QObject>> guards)
{
    const QStringList arguments = PlatformYtdlp::downloadArguments(quality, outputDir, url);
    ProcessOptions options;
    options.guards = std::move(guards);
    const ProcessResult run = co_await runProcess(program, arguments, options);
    // A nonzero exit is reported with the "ERROR:" lines of standard error when yt-dlp printed
    // any, within 500 characters.
    if (run.exitCode != 0)
        throw StateFailure(QStringLiteral("yt-dlp failed (rc=%1): ").arg(run.exitCode)
                           + ytdlpFailureExcerpt(run.standardError, 500));
    // The result is chosen by recency within outputDir, so it is whatever newestDownloadedFiles
    // judges newest there after the run.
    const DownloadedFiles files = newestDownloadedFiles(outputDir);
    if (!files.media)
        throw StateFailure(QStringLiteral("yt-dlp finished but no media file found"));
    co_return YtdlpOutcome{*files.media, files.image};
}

QCoro::Task<DownloadResult> PlatformYtdlp::download(QString url, QString outputDir, QString quality,
                                                    QObject *cancelWith)
{
    // The folder is created before the program lookup, so it may exist even when requireYtdlp then
    // throws.
    ensureDir(outputDir);
    log(QStringLiteral("Downloading (desktop): ") + url);
    const QString program = requireYtdlp(m_toolResolver);
    QList<QPointer<QObject>> guards{QPointer<QObject>(this)};
    if (cancelWith)
        guards.append(QPointer<QObject>(cancelWith));
    const YtdlpOutcome outcome = co_await runYtdlpDownload(program, url, outputDir, quality, guards);
    log(QStringLiteral("Downloaded (desktop): ") + outcome.media);
    DownloadResult result;
    result.file = outcome.media;
    // The flag simply mirrors whether an image file was found beside the media.
    result.thumbnailGrabbed = outcome.image.has_value();
    result.thumbnailPath = outcome.image;
    co_return result;
}

} // namespace murvel
