#pragma once
#include "common/json.h"
#include "http/http_server.h"
#include "stt/stt_service.h"
#include "sync/peer_discovery.h"
#include "sync/sync_routes.h"
#include "tools/tool_bundler.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace murvel {

class AppConfig;
class JobQueue;
class PlatformFfmpeg;
class PlatformWhisper;
class PlatformYtdlp;
class ToolResolver;
class DraftListingCache;
class DownloadProgress;
class LibraryWatcher;
class SearchIndex;
class RequestIds;
namespace users {
class UsersService;
}
namespace sync {
class PairingService;
class SyncLedger;
class SyncService;
}

inline constexpr const char *kAppName = "Murvelbox";
inline constexpr const char *kAppVersion = "3.0.7";

struct MurvelServerOptions
{
    bool mdnsEnabled = true;
    QString dnsSdProgram = QStringLiteral("dns-sd");
    int keepaliveIntervalMs = 30'000;
    int jobTickIntervalMs = 2000;
    // Release hosts and download rules of the tool installer; the configuration's "tools"
    // section may override the hosts.
    ToolBundlerOptions toolBundler;
    // Speech model hosts and the speech worker program (this executable by default).
    SttServiceOptions stt;
    http::ServerLimits limits;
    // Peer discovery's command and address source (tests keep both on loopback).
    sync::DiscoveryOptions discovery;
    // Tests: the sync cycle's period in milliseconds instead of the configured seconds, and the
    // dead-letter retry period.
    int syncIntervalMsOverride = 0;
    int deadLetterIntervalMs = 30'000;
    // Tests whose servers never lose power: ledger commits are not flushed to the disk.
    bool flushSyncLedger = true;
    // Replaces the LAN address lookup (tests).
    std::function<QString()> localIpOverride;
    // "Now" of the request ids' store, which keeps replies for 24 hours (tests).
    std::function<QDateTime()> requestIdClock;
};

// The server of server mode: owns every server-side service, starts them in a fixed order with a
// console line each, and serves the HTTP API, the event stream, media and the dashboard files.
class MurvelServer : public QObject
{
    Q_OBJECT
public:
    using Options = MurvelServerOptions;

    MurvelServer(AppConfig &config, ToolResolver &toolResolver, const QString &appDir,
                 const QString &assetDir, Options options = {}, QObject *parent = nullptr);
    ~MurvelServer() override;

    using ReportFn = std::function<void(const QString &)>;
    // Throws when the directories cannot be made or listening fails.
    QCoro::Task<void> start(ReportFn report = {});
    QCoro::Task<void> stop();

    quint16 listeningPort() const;
    // Open client connections, event streams included (0 when stopped).
    int connectionCount() const;
    bool isRunning() const { return m_http != nullptr; }

    AppConfig &config() { return m_config; }
    const QString &appDir() const { return m_appDir; }
    const QString &assetDir() const { return m_assetDir; }
    const QString &dataDir() const { return m_dataDir; }
    const QString &draftsDir() const { return m_draftsDir; }
    const QString &packagesDir() const { return m_packagesDir; }
    const QString &trashDir() const { return m_trashDir; }
    const QString &archiveDir() const { return m_archiveDir; }
    const QString &mediaDir() const { return m_mediaDir; }
    const QString &templateFile() const { return m_templateFile; }
    const QString &needClarificationFile() const { return m_needClarificationFile; }
    const QString &clarifiedFile() const { return m_clarifiedFile; }
    JobQueue *jobQueue() const { return m_jobQueue.get(); }
    ToolBundler *toolBundler() const { return m_toolBundler.get(); }
    users::UsersService *usersService() const { return m_users.get(); }
    SttService *sttService() const { return m_stt.get(); }
    sync::SyncLedger *syncLedger() const { return m_syncLedger.get(); }
    sync::PairingService *pairingService() const { return m_pairing.get(); }
    sync::SyncService *syncService() const { return m_sync.get(); }
    // Announces every change of drafts, packages, media and the clarification files.
    LibraryWatcher *libraryWatcher() const { return m_libraryWatcher.get(); }
    DownloadProgress *downloads() const { return m_downloads.get(); }
    // The full-text index behind GET /api/search; absent when it could not be set up.
    SearchIndex *searchIndex() const { return m_search.get(); }
    // The first replies of requests that create something, by their request id; absent when the
    // store could not be opened (the header is then ignored).
    RequestIds *requestIds() const { return m_requestIds.get(); }

    // Reply helpers shared by every route module.
    static http::Response _jsonResponse(const Json &value, int status = 200);
    static http::Response _error(int status, const QString &message);
    // The body as a JSON object; anything else throws (the generic 500 reply).
    static QCoro::Task<Json> _parseJson(http::Request &request);
    // The server's own token; a paired peer's token only where `allowPeer` (the sync exchange).
    bool _checkAuth(const http::Request &request, bool allowPeer = false) const;
    http::Response _serveFile(const QString &name, const QByteArray &contentType = {}) const;
    static bool _isStaticFile(const QString &path);

    // Idea-file operations that need the server's paths.
    QString _getTemplate() const;
    QString _createDraftFromTemplate(const QString &title, const QString &tags,
                                     const QString &pitch = {}, const QString &originalFragment = {});
    void _removeClarificationItem(const QString &text);
    Json _computeStats(const Json &drafts) const;

    QString localIp() const;

    // Every change to the library enters the sync ledger when it happens (library_changes.cpp).
    // Take the version before changing a file, report the change after it.
    QString draftVersion(const QString &filename) const;
    QString mediaVersion(const QString &relativePath) const;
    void noteDraftChange(const QString &action, const QString &filename, const QString &baseHash);
    void noteMediaChange(const QString &action, const QString &relativePath, const QString &baseHash);

signals:
    void started();
    void stopped();

private:
    using Member = QCoro::Task<http::Response> (MurvelServer::*)(http::Request &);

    void setDirectories();
    void startJobQueue();
    void startPlatformTools();
    void startToolBundler();
    void startUsers();
    void startStt();
    // A non-empty text under `section`.`key` of the configuration replaces `target` (download hosts).
    void hostSetting(const char *section, const char *key, QString &target) const;
    QCoro::Task<void> startSync();
    void startMdns(quint16 port);
    void useTlsWhenConfigured(http::HttpServer &server) const;
    void buildRoutes(http::Router &router);
    // `once`: the route creates something, and a repeat of its request id gets the first reply.
    enum class Repeats { run, once };
    void route(http::Router &router, const QByteArray &method, const QString &pattern, bool tokenCheck,
               Member handler, Repeats repeats = Repeats::run);
    QCoro::Task<http::Response> dispatch(http::Request &request);

    // Routes of this module.
    QCoro::Task<http::Response> handleRoot(http::Request &request);
    QCoro::Task<http::Response> handlePing(http::Request &request);
    QCoro::Task<http::Response> handleMode(http::Request &request);
    QCoro::Task<http::Response> handlePairingInfo(http::Request &request);
    QCoro::Task<http::Response> handleStats(http::Request &request);
    QCoro::Task<http::Response> handleGetConfig(http::Request &request);
    QCoro::Task<http::Response> handlePostConfig(http::Request &request);
    QCoro::Task<http::Response> handleTools(http::Request &request);
    QCoro::Task<http::Response> handleJobs(http::Request &request);
    QCoro::Task<http::Response> handleJob(http::Request &request);
    QCoro::Task<http::Response> handleEvents(http::Request &request);
    QCoro::Task<http::Response> handleRetryJob(http::Request &request);
    QCoro::Task<http::Response> handleToolsBundled(http::Request &request);
    QCoro::Task<http::Response> handleToolsInstall(http::Request &request);
    QCoro::Task<http::Response> handleDownloads(http::Request &request);
    QCoro::Task<http::Response> handleSttStatus(http::Request &request);
    QCoro::Task<http::Response> handleSttModels(http::Request &request);
    QCoro::Task<http::Response> handleSttModelDownload(http::Request &request);
    QCoro::Task<http::Response> handleSttModelDelete(http::Request &request);
    QCoro::Task<http::Response> handleStatic(http::Request &request);
    QCoro::Task<http::Response> handleNotImplemented(http::Request &request);
    // Drafts and clarification (draft_routes.cpp).
    QCoro::Task<http::Response> handleListDrafts(http::Request &request);
    QCoro::Task<http::Response> handleListPackages(http::Request &request);
    QCoro::Task<http::Response> handleOneDraft(http::Request &request);
    QCoro::Task<http::Response> handleOnePackage(http::Request &request);
    QCoro::Task<http::Response> handleClarification(http::Request &request);
    QCoro::Task<http::Response> handleClarified(http::Request &request);
    QCoro::Task<http::Response> handleDraftSave(http::Request &request);
    QCoro::Task<http::Response> handleDraftNew(http::Request &request);
    QCoro::Task<http::Response> handleDraftDelete(http::Request &request);
    QCoro::Task<http::Response> handleDraftArchive(http::Request &request);
    QCoro::Task<http::Response> handleDraftPromote(http::Request &request);
    QCoro::Task<http::Response> handleDraftScore(http::Request &request);
    QCoro::Task<http::Response> handleClarificationSave(http::Request &request);
    QCoro::Task<http::Response> handleClarificationAdd(http::Request &request);
    QCoro::Task<http::Response> handleClarificationToDraft(http::Request &request);
    QCoro::Task<http::Response> handleImport(http::Request &request);
    // Trash and archive (removed_draft_routes.cpp).
    QCoro::Task<http::Response> handleListTrash(http::Request &request);
    QCoro::Task<http::Response> handleListArchive(http::Request &request);
    QCoro::Task<http::Response> handleRestoreFromTrash(http::Request &request);
    QCoro::Task<http::Response> handleRestoreFromArchive(http::Request &request);
    // Media (media_routes.cpp).
    QCoro::Task<http::Response> handleMediaList(http::Request &request);
    QCoro::Task<http::Response> handleMediaFile(http::Request &request);
    QCoro::Task<http::Response> handleMediaIngest(http::Request &request);
    QCoro::Task<http::Response> handleMediaUpload(http::Request &request);
    QCoro::Task<http::Response> handleMediaDelete(http::Request &request);
    // Search (search_routes.cpp).
    QCoro::Task<http::Response> handleSearch(http::Request &request);

    AppConfig &m_config;
    ToolResolver &m_toolResolver;
    QString m_appDir;
    QString m_assetDir;
    Options m_options;

    QString m_dataDir, m_draftsDir, m_packagesDir, m_trashDir, m_archiveDir, m_mediaDir;
    QString m_templateFile, m_needClarificationFile, m_clarifiedFile;

    // Services built by later layers; absent until their start step succeeds.
    std::unique_ptr<sync::SyncLedger> m_syncLedger;
    std::unique_ptr<sync::PairingService> m_pairing;
    std::unique_ptr<sync::SyncService> m_sync;
    // What the sync routes reach; filled by the sync start step, read by their handlers.
    sync::SyncRouteContext m_syncRouteContext;
    std::unique_ptr<users::UsersService> m_users;
    std::unique_ptr<SttService> m_stt;
    std::unique_ptr<PlatformWhisper> m_whisper;
    std::unique_ptr<ToolBundler> m_toolBundler;
    std::unique_ptr<PlatformFfmpeg> m_ffmpeg;
    std::unique_ptr<PlatformYtdlp> m_ytdlp;
    // After the wrappers it points at, so it goes first.
    std::unique_ptr<JobQueue> m_jobQueue;

    // --- Drafts, media and uploads (draft_routes.cpp, media_routes.cpp) ---
    // The drafts listing behind GET /api/drafts and GET /api/stats, re-reading only changed files.
    DraftListingCache &draftListing();
    void watchLibrary();
    // The one place where uploads and ingest hand jobs to the job queue; nothing without one.
    std::optional<qint64> enqueueJob(const QString &type, const QString &idea, const Json &params);
    // shared_ptr: the types stay incomplete here. The watcher is declared first, so it outlives
    // the cache that listens to it.
    std::shared_ptr<LibraryWatcher> m_libraryWatcher;
    std::shared_ptr<DraftListingCache> m_draftListing;
    // After the watcher, so it goes before it.
    std::shared_ptr<SearchIndex> m_search;
    void startSearch();
    std::unique_ptr<RequestIds> m_requestIds;
    void startRequestIds();
    // The stats record, kept while the watcher reports no change.
    std::optional<quint64> m_statsGeneration;
    Json m_stats;
    // --- end drafts, media and uploads ---

    // Running model and tool downloads (GET /api/downloads, "progress" events).
    std::shared_ptr<DownloadProgress> m_downloads;

    std::unique_ptr<http::Router> m_router;
    std::unique_ptr<http::HttpServer> m_http;
    QPointer<QProcess> m_mdnsProcess;
    QString m_localIp;
};

} // namespace murvel
