#pragma once
#include "common/json.h"
#include "job_config.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
namespace SQLite {
class Database;
}

namespace murvel {

class ToolResolver;
class SttService;
class PlatformFfmpeg;
class PlatformWhisper;
class PlatformYtdlp;

struct JobQueueOptions
{
    int tickIntervalMs = 2000; // the worker tick
};

// The server's persistent queue of media jobs in "murvelbox_jobs.db". One worker, driven by a
// periodic tick on the event loop, runs the oldest queued job at a time, records the outcome,
// tells the listeners and enqueues the follow-ups.
class JobQueue : public QObject
{
    Q_OBJECT
public:
    using Options = JobQueueOptions;
    using Listener = std::function<void(const Json &)>;

    // Opens the database and creates the table; throws when either fails.
    JobQueue(std::unique_ptr<JobConfig> config, const QString &dataDir, const QString &dbPath,
             ToolResolver &toolResolver, Options options = {}, QObject *parent = nullptr);
    ~JobQueue() override;

    qint64 enqueue(const QString &type, const QString &idea, const Json &params);
    std::optional<Json> getJob(qint64 id) const;
    Json getJobs() const; // the 50 newest, newest first
    // Throws ArgumentFailure / StateFailure with the text to show.
    qint64 retryJob(qint64 id);

    // Also turns rows left "running" by a stopped server into failed ones.
    void startWorker();
    void stopWorker();
    bool isWorkerRunning() const { return m_timer != nullptr; }
    bool isBusy() const { return m_busy; }

    int addListener(Listener listener);
    void removeListener(int id);
    int listenerCount() const { return int(m_listeners.size()); }

    void setSttService(SttService *service) { m_stt = service; }
    void setFfmpeg(PlatformFfmpeg *ffmpeg) { m_ffmpeg = ffmpeg; }
    void setWhisper(PlatformWhisper *whisper) { m_whisper = whisper; }
    void setYtdlp(PlatformYtdlp *ytdlp) { m_ytdlp = ytdlp; }
    // Told after a job changed a draft: its file name and the version it had before.
    using DraftChanged = std::function<void(const QString &filename, const QString &baseHash)>;
    void onDraftChanged(DraftChanged hook) { m_draftChanged = std::move(hook); }

    const JobConfig &config() const { return *m_config; }
    const QString &dbPath() const { return m_dbPath; }

    static constexpr const char *kInterruptedError =
        "Exception: Interrupted: the server stopped while this job was running";

    // The jobs that follow a finished one, in creation order: (type, params).
    static std::vector<std::pair<QString, Json>> followUps(const QString &type, const Json &result,
                                                           const JobConfig &config);

    // Drafts: the data directory's DRAFTS folder. The handlers append their sections through these.
    QString _draftsDir() const;
    std::optional<QString> _findDraftFile(const QString &idea) const;
    // Appends "\n\n## <heading>\n\n<body>\n" unless the draft already has that heading.
    void _appendToDraft(const QString &idea, const QString &heading, const QString &body);

    // A transcript as it goes into the draft: cut after 3000 characters with a note.
    static QString draftTranscriptBody(const QString &transcript);

signals:
    // One per state change: "enqueued", "running", "done" or "failed".
    void jobChanged(qint64 jobId, const QString &event);

private:
    QCoro::Task<void> _processNext();
    QCoro::Task<void> _runJob(Json job);
    QCoro::Task<Json> _dispatch(QString type, QString idea, Json params);
    std::optional<Json> _nextQueuedJob() const;
    void _markRunning(qint64 id);
    void _markDone(qint64 id, const Json &result);
    void _markFailed(qint64 id, const QString &error);
    void _chainNext(const QString &type, const QString &idea, const Json &result);
    void _extractAudioFallback(const QString &idea, const Json &params);
    void _failInterruptedJobs();
    void _notify(const Json &event);

    // Handlers: each returns the result object or throws the failure.
    QCoro::Task<Json> _procDownload(QString idea, Json params);
    QCoro::Task<Json> _procExtractAudio(QString idea, Json params);
    QCoro::Task<Json> _procThumbnail(QString idea, Json params);
    QCoro::Task<Json> _procTranscribe(QString idea, Json params);
    QCoro::Task<Json> _procSummarize(QString idea, Json params);
    Json _procAutoTag(const QString &idea, const Json &params); // runs without yielding
    QCoro::Task<QString> _callAi(QString provider, Json ai, QString prompt);


    QString _ideaMediaDir(const QString &idea) const;
    // Where the speech models are, also when the speech service did not start.
    QString _modelsDir() const;
    SQLite::Database &db() const;

    QString m_dbPath;
    std::unique_ptr<JobConfig> m_config;
    ToolResolver &m_toolResolver;
    QString m_dataDir;
    SttService *m_stt = nullptr;
    PlatformFfmpeg *m_ffmpeg = nullptr;
    PlatformWhisper *m_whisper = nullptr;
    PlatformYtdlp *m_ytdlp = nullptr;
    DraftChanged m_draftChanged;
    std::unique_ptr<SQLite::Database> m_db;
    std::unique_ptr<QTimer> m_timer;
    bool m_busy = false;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
    Options m_options;
};

} // namespace murvel
