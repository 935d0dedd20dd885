// The worker: one job at a time, oldest first, at most one start per tick.
#include "job_queue.h"

#include "common/failures.h"
#include "job_log.h"
#include "tools/process_runner.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <SQLiteCpp/Database.h>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

QString textOf(const Json &row, const char *key)
{
    return jsonString(row, key);
}

} // namespace

void JobQueue::startWorker()
{
    if (m_timer)
        return;
    if (!m_busy)
        _failInterruptedJobs();
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_options.tickIntervalMs);
    connect(m_timer.get(), &QTimer::timeout, this, [this] {
        // Fire and forget: the tick does not wait for the job.
        QCoro::Task<void> tick = _processNext();
        Q_UNUSED(tick);
    });
    m_timer->start();
    log(QStringLiteral("Worker started"));
}

void JobQueue::stopWorker()
{
    m_timer.reset();
    m_db.reset();
    log(QStringLiteral("Worker stopped"));
}

QCoro::Task<void> JobQueue::_processNext()
{
    if (m_busy)
        co_return;
    m_busy = true;
    QPointer<JobQueue> self(this);
    try {
        std::optional<Json> job = _nextQueuedJob();
        if (job)
            co_await _runJob(std::move(*job));
    } catch (const std::exception &e) {
        if (!self)
            co_return; // the queue went away during the job
        try {
            log(QStringLiteral("Worker error: ") + QString::fromUtf8(e.what()));
        } catch (...) {
        }
    }
    if (self)
        m_busy = false;
}

QCoro::Task<void> JobQueue::_runJob(Json job)
{
    QPointer<JobQueue> self(this);
    const qint64 id = job["id"].get<qint64>();
    const QString type = textOf(job, "type");
    const QString idea = textOf(job, "idea");
    Json params = Json::object();
    bool paramsReadable = true;
    if (job["params"].is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(job["params"].get<std::string>()));
        paramsReadable = decoded.has_value();
        if (decoded && !decoded->is_null())
            params = std::move(*decoded);
    }
    log(QStringLiteral("Running job #%1: type=%2 idea=%3").arg(id).arg(type, idea));
    _markRunning(id);
    // A row nobody can run fails with its reason; left queued it would be picked again every tick
    // and hold up every job after it.
    if (!paramsReadable) {
        _markFailed(id, QString::fromUtf8(ArgumentFailure(QStringLiteral("the job's parameters are not JSON")).what()));
        co_return;
    }

    QString failure;
    try {
        const Json result = co_await _dispatch(type, idea, params);
        _markDone(id, result);
        _chainNext(type, idea, result);
        co_return;
    } catch (const std::exception &e) {
        if (!self)
            throw ProcessCancelled();
        failure = QString::fromUtf8(e.what());
    }
    _markFailed(id, failure);
    if (type == QLatin1String("extract_audio"))
        _extractAudioFallback(idea, params);
}

QCoro::Task<Json> JobQueue::_dispatch(QString type, QString idea, Json params)
{
    if (type == QLatin1String("download"))
        co_return co_await _procDownload(idea, params);
    if (type == QLatin1String("extract_audio"))
        co_return co_await _procExtractAudio(idea, params);
    if (type == QLatin1String("transcribe"))
        co_return co_await _procTranscribe(idea, params);
    if (type == QLatin1String("thumbnail"))
        co_return co_await _procThumbnail(idea, params);
    if (type == QLatin1String("auto_tag"))
        co_return _procAutoTag(idea, params);
    if (type == QLatin1String("summarize"))
        co_return co_await _procSummarize(idea, params);
    throw std::runtime_error(("Unknown job type: " + type).toStdString());
}

// When audio cannot be taken out of a video, the video itself may still be transcribed.
void JobQueue::_extractAudioFallback(const QString &idea, const Json &params)
{
    const QString source = jsonString(params, "source");
    if (!m_config->autoTranscribe() || source.isEmpty() || !QFileInfo::exists(source))
        return;
    log(QStringLiteral("extract_audio failed, falling back: transcribe video directly"));
    enqueue(QStringLiteral("transcribe"), idea, Json{{"source", sstr(source)}});
}

} // namespace murvel
