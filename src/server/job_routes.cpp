// The job routes and the live event stream over the job queue.
#include "app_config.h"
#include "common/console.h"
#include "event_stream_reply.h"
#include "jobs/job_config.h"
#include "jobs/job_queue.h"
#include "jobs/platform_ffmpeg.h"
#include "jobs/platform_whisper.h"
#include "jobs/platform_ytdlp.h"
#include "murvel_server.h"
#include "tools/download_progress.h"
#include "tools/tool_resolver.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace murvel {

using http::Request;
using http::Response;

namespace {

// The job queue reads the server configuration at the moment it needs a setting, except the media
// folder: that one is fixed for the whole start, as the upload and listing routes use it, so an
// idea's files never end up split between two folders.
class ServerJobConfig : public JobConfig
{
public:
    ServerJobConfig(const AppConfig &config, const QString &mediaDir)
        : m_config(config), m_mediaDir(QFileInfo(mediaDir).absoluteFilePath())
    {
    }
    QString mediaStoragePath() const override { return m_mediaDir; }
    QString ytdlpQuality() const override { return m_config.ytdlpQuality(); }
    bool ytdlpExtractAudio() const override { return m_config.ytdlpExtractAudio(); }
    bool autoTranscribe() const override { return m_config.autoTranscribe(); }
    bool autoSummarize() const override { return m_config.autoSummarize(); }
    QString aiProvider() const override { return jsonString(m_config.aiConfig(), "provider"); }
    QString whisperModel() const override { return m_config.whisperModel(); }
    Json aiSettings() const override { return m_config.aiConfig(); }

private:
    const AppConfig &m_config;
    const QString m_mediaDir; // absolute
};

std::optional<qint64> jobId(const Request &request)
{
    bool ok = false;
    const qint64 id = request.params.value(QStringLiteral("id")).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

// Start step: the queue over "murvelbox_jobs.db" with its worker, then one line per tool.
void MurvelServer::startJobQueue()
{
    try {
        JobQueueOptions options;
        options.tickIntervalMs = m_options.jobTickIntervalMs;
        m_jobQueue = std::make_unique<JobQueue>(std::make_unique<ServerJobConfig>(m_config, m_mediaDir), m_dataDir,
                                                QDir(m_dataDir).filePath(QStringLiteral("murvelbox_jobs.db")),
                                                m_toolResolver, options);
        m_jobQueue->onDraftChanged([this](const QString &filename, const QString &baseHash) {
            noteDraftChange(QStringLiteral("update"), filename, baseHash);
        });
        m_jobQueue->startWorker();
        const Json tools = m_toolResolver.checkAllTools();
        for (auto it = tools.begin(); it != tools.end(); ++it) {
            if (it.key().find("_source") != std::string::npos)
                continue;
            consoleLine((it.value() == true ? QStringLiteral("  [OK] ") : QStringLiteral("  [--] ")) + qstr(it.key()));
        }
    } catch (const std::exception &e) {
        m_jobQueue.reset();
        consoleLine(QStringLiteral("[--] Job queue init failed: ") + QString::fromUtf8(e.what()));
    }
}

// Start step: the ffmpeg and yt-dlp wrappers, handed to the queue.
void MurvelServer::startPlatformTools()
{
    try {
        m_ffmpeg = std::make_unique<PlatformFfmpeg>(m_toolResolver);
        m_ytdlp = std::make_unique<PlatformYtdlp>(m_toolResolver);
        m_whisper = std::make_unique<PlatformWhisper>(m_stt.get());
        if (m_jobQueue) {
            m_jobQueue->setFfmpeg(m_ffmpeg.get());
            m_jobQueue->setYtdlp(m_ytdlp.get());
            m_jobQueue->setWhisper(m_whisper.get());
        }
        consoleLine(QStringLiteral("  [OK] Platform tools (desktop CLI)"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("  [--] Platform tools init failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Response> MurvelServer::handleJobs(Request &)
{
    co_return _jsonResponse(m_jobQueue ? m_jobQueue->getJobs() : Json::array());
}

QCoro::Task<Response> MurvelServer::handleJob(Request &request)
{
    const auto id = jobId(request);
    if (!id)
        co_return _error(400, QStringLiteral("Invalid job ID"));
    const auto job = m_jobQueue ? m_jobQueue->getJob(*id) : std::nullopt;
    if (!job)
        co_return _error(404, QStringLiteral("Job not found"));
    co_return _jsonResponse(*job);
}

QCoro::Task<Response> MurvelServer::handleRetryJob(Request &request)
{
    const auto id = jobId(request);
    if (!id)
        co_return _error(400, QStringLiteral("Invalid job ID"));
    if (!m_jobQueue)
        co_return _error(503, QStringLiteral("Job queue not available"));
    try {
        const qint64 newId = m_jobQueue->retryJob(*id);
        co_return _jsonResponse(Json{{"status", "retried"}, {"old_job_id", *id}, {"new_job_id", newId}});
    } catch (const std::exception &e) {
        co_return _error(400, QString::fromUtf8(e.what()));
    }
}

// One listener per open stream; it goes as soon as the client does.
QCoro::Task<Response> MurvelServer::handleEvents(Request &)
{
    if (!m_jobQueue)
        co_return _error(503, QStringLiteral("Job queue not available"));
    auto stream = std::make_shared<http::EventStream>();
    QPointer<http::EventStream> target(stream.get());
    const int listener = m_jobQueue->addListener([target](const Json &event) {
        if (target)
            target->send(sseFrame(event));
    });
    QPointer<JobQueue> queue(m_jobQueue.get());
    auto remove = [queue, listener] {
        if (queue)
            queue->removeListener(listener);
    };
    connect(stream.get(), &http::EventStream::cancelled, m_jobQueue.get(), remove);
    connect(stream.get(), &QObject::destroyed, m_jobQueue.get(), remove);
    // Model and tool downloads report on the same stream, so a dashboard can draw a bar.
    connect(m_downloads.get(), &DownloadProgress::progressed, stream.get(),
            [raw = stream.get()](const QByteArray &event) { raw->send(sseFrame(event)); });
    co_return eventStreamReply(stream, m_options.keepaliveIntervalMs);
}

} // namespace murvel
