/*
 * Builds, starts and stops the server. The constructor only stores its inputs. start sets up the
 * data folders, then each service in a fixed order, and builds the HTTP server last. startSearch,
 * startRequestIds, startUsers, startStt and startSync catch their own errors: each prints a "[--]"
 * line and leaves its member empty, so the server runs without that service. Directory setup, TLS
 * and listening failures instead throw out of start. stop shuts the services down and closes the
 * listener.
 */
#include "murvel_server.h"

#include "app_config.h"
#include "common/console.h"
#include "common/secrets.h"
#include "http/tls_files.h"
#include "idea_files.h"
#include "library_watcher.h"
#include "local_ip.h"
#include "request_ids.h"
#include "search_index.h"
#include "jobs/job_queue.h"
#include "jobs/platform_ffmpeg.h"
#include "jobs/platform_whisper.h"
#include "jobs/platform_ytdlp.h"
#include "sync/pairing_service.h"
#include "sync/sync_ledger.h"
#include "sync/sync_service.h"
#include "tools/download_progress.h"
#include "tools/tool_resolver.h"
#include "users/users_service.h"
#include "upload_handler.h"

#include <QCoro/QCoroTimer>
#include <QDate>
#include <QDir>

#include <chrono>
#include <stdexcept>

namespace murvel {
namespace {

// Lets the event loop repaint a screen between start steps.
QCoro::Task<void> yieldToLoop()
{
    // Even a zero-length timer returns control to the event loop before the coroutine resumes, so
    // the text reported just before can be drawn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

MurvelServer::MurvelServer(AppConfig &config, ToolResolver &toolResolver, const QString &appDir,
                           const QString &assetDir, Options options, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_toolResolver(toolResolver)
    , m_appDir(appDir)
    , m_assetDir(assetDir)
    , m_options(std::move(options))
    , m_downloads(std::make_shared<DownloadProgress>())
{
}

// Kills the mDNS advertiser when stop did not run. m_mdnsProcess is a QPointer, so a process
// already deleted reads as null here.
MurvelServer::~MurvelServer()
{
    if (m_mdnsProcess) {
        m_mdnsProcess->kill();
        m_mdnsProcess->waitForFinished(1000);
    }
}

void MurvelServer::setDirectories()
{
    // An empty m_dataDir marks a server that has not been set up. A second call throws instead of
    // rebinding every path.
    if (!m_dataDir.isEmpty())
        throw std::logic_error("The server's directories are set once per start");
    const DataLayout layout = DataLayout::compute(m_config, m_appDir);
    m_dataDir = layout.dataDir;
    m_draftsDir = layout.draftsDir;
    m_packagesDir = layout.packagesDir;
    m_trashDir = layout.trashDir;
    m_archiveDir = layout.archiveDir;
    m_mediaDir = layout.mediaDir;
    m_templateFile = layout.templateFile;
    m_needClarificationFile = layout.needClarificationFile;
    m_clarifiedFile = layout.clarifiedFile;
    layout.createDataDirectories();
}

QCoro::Task<void> MurvelServer::start(ReportFn report)
{
    // The lambda captures the coroutine's own parameter by reference, which lives as long as the
    // coroutine frame. An empty report function is skipped.
    auto step = [&report](const QString &text) {
        if (report)
            report(text);
    };

    setDirectories();
    clearUploadLeftovers(m_dataDir);
    // The watcher is made before the search index and sync engine, because both take
    // m_libraryWatcher when they are built.
    watchLibrary();
    startSearch();
    startRequestIds();

    step(QStringLiteral("Initializing job queue..."));
    co_await yieldToLoop();
    // The queue starts before speech-to-text, because startStt hands the STT service only to a
    // queue that already exists.
    startJobQueue();

    step(QStringLiteral("Starting sync engine..."));
    co_await yieldToLoop();
    co_await startSync();

    step(QStringLiteral("Initializing users..."));
    co_await yieldToLoop();
    startUsers();

    step(QStringLiteral("Initializing speech-to-text..."));
    co_await yieldToLoop();
    startStt();

    step(QStringLiteral("Initializing platform tools..."));
    co_await yieldToLoop();
    startPlatformTools();

    startToolBundler();

    step(QStringLiteral("Starting HTTP server..."));
    co_await yieldToLoop();
    // Routes are built before the HTTP server exists, and the dispatch lambda captures this. The
    // server is only kept once listening succeeds.
    m_router = std::make_unique<http::Router>();
    buildRoutes(*m_router);
    auto server = std::make_unique<http::HttpServer>(
        [this](http::Request &request) { return dispatch(request); }, m_options.limits);
    server->setCompressionEnabled(true);
    useTlsWhenConfigured(*server);
    const QString bind = m_config.bind();
    const int port = m_config.port();
    // QHostAddress parses only literal addresses. A host name gives a null address and ends the
    // start.
    const QHostAddress address(bind);
    if (address.isNull())
        throw std::runtime_error(("Cannot listen: \"" + bind + "\" is not an IP address").toStdString());
    // The range is checked before narrowing to quint16. Otherwise port 70000 would silently become
    // 4464.
    if (port < 0 || port > 65535)
        throw std::runtime_error(("Cannot listen: port " + QString::number(port) + " is out of range").toStdString());
    // Port 0 passes the check and lets the system pick a free port. actualPort below reads back
    // the chosen one.
    if (!server->listen(address, quint16(port)))
        throw std::runtime_error(("Cannot listen on " + bind + ":" + QString::number(port) + ": "
                                  + server->errorString())
                                     .toStdString());
    // m_http is set only after a successful listen, so isRunning and listeningPort never report a
    // server that failed to bind.
    m_http = std::move(server);
    const quint16 actualPort = m_http->serverPort();

    if (m_options.mdnsEnabled)
        startMdns(actualPort);

    // The override, when set, replaces getLocalIp for choosing the address that is shown.
    m_localIp = shownHost(bind, m_options.localIpOverride ? m_options.localIpOverride : std::function<QString()>(getLocalIp));
    // Only the masked token reaches the console, including inside the pairing link.
    const QString masked = maskSecret(m_config.authToken());
    const QString hostPort = urlHost(m_localIp) + QLatin1Char(':') + QString::number(actualPort);
    const QString scheme = m_http->usesTls() ? QStringLiteral("https://") : QStringLiteral("http://");
    consoleLine(QStringLiteral("\n  Web App:    ") + scheme + hostPort);
    consoleLine(QStringLiteral("  Auth token: ") + masked);
    consoleLine(QStringLiteral("  Pairing:    murvelbox://") + hostPort + QStringLiteral("?token=") + masked);
    consoleLine(QStringLiteral("\n") + QLatin1String(kAppName) + QStringLiteral(" v")
                + QLatin1String(kAppVersion) + QStringLiteral(" running on port ") + QString::number(actualPort));
    emit started();
}

// HTTPS when both PEM files are configured; one without the other, or files that cannot be
// loaded, end the start with a clear error rather than a silent fall-back to plain HTTP.
void MurvelServer::useTlsWhenConfigured(http::HttpServer &server) const
{
    const QString certificate = m_config.tlsCertFile();
    const QString key = m_config.tlsKeyFile();
    if (certificate.isEmpty() && key.isEmpty())
        return;
    // Exactly one of the two files configured is an error rather than plain HTTP.
    if (certificate.isEmpty() || key.isEmpty())
        throw std::runtime_error("Cannot use TLS: set both server.tls_cert_file and server.tls_key_file");
    server.useTls(http::loadTlsFiles(certificate, key));
}

// Start step: the search index. It opens and fills itself on its own thread; until it has opened,
// searches answer 503.
void MurvelServer::startSearch()
{
    try {
        const SearchFolders folders{m_draftsDir, m_packagesDir, m_mediaDir, m_needClarificationFile, m_clarifiedFile};
        m_search = std::make_shared<SearchIndex>(SearchIndex::databasePath(m_dataDir), folders, m_libraryWatcher.get());
        m_search->start();
        consoleLine(QStringLiteral("  [OK] Search index"));
    } catch (const std::exception &e) {
        // The index may have been built before start threw. Resetting leaves searchIndex() null
        // rather than pointing at a half-started index.
        m_search.reset();
        consoleLine(QStringLiteral("  [--] Search index init failed: ") + QString::fromUtf8(e.what()));
    }
}

// Start step: the store of request ids. Without it requests are handled as if they had none.
void MurvelServer::startRequestIds()
{
    try {
        // requestIdClock is passed as given, even when it is an empty function.
        m_requestIds = std::make_unique<RequestIds>(RequestIds::databasePath(m_dataDir), m_options.requestIdClock);
        consoleLine(QStringLiteral("  [OK] Request ids"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("  [--] Request ids store init failed: ") + QString::fromUtf8(e.what()));
    }
}

// Start step: the users store; without it the users routes are not routed at all.
void MurvelServer::startUsers()
{
    try {
        auto service = std::make_unique<users::UsersService>(
            QDir(m_dataDir).filePath(QStringLiteral("users.db")), m_config.initialAdminPassword());
        // open runs before the service is stored. If it throws, the unopened service is destroyed
        // and m_users stays null.
        service->open();
        m_users = std::move(service);
        consoleLine(QStringLiteral("  [OK] Users service"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("  [--] Users service init failed: ") + QString::fromUtf8(e.what()));
    }
}

// Start step: speech-to-text over "<app>/models"; the job queue transcribes through it. The model
// hosts may be set under "stt" in the configuration (a mirror, or a loopback server in tests).
void MurvelServer::startStt()
{
    try {
        // A copy, so hosts read from the configuration never change m_options. hostSetting
        // overwrites a host only with a non-empty configured value.
        SttServiceOptions options = m_options.stt;
        hostSetting("stt", "whisper_models_url", options.modelHosts.whisperBase);
        hostSetting("stt", "vosk_models_host", options.modelHosts.voskBase);
        m_stt = std::make_unique<SttService>(QDir(m_appDir).filePath(QStringLiteral("models")), m_toolResolver,
                                             options);
        const std::optional<SttBackend> best = m_stt->selectBestBackend();
        consoleLine(QStringLiteral("  [OK] STT service (backend: ")
                    + (best ? backendMemberName(*best) : QStringLiteral("none available")) + QLatin1Char(')'));
        if (m_jobQueue)
            m_jobQueue->setSttService(m_stt.get());
    } catch (const std::exception &e) {
        // The service may already exist when selectBestBackend throws, so it is dropped here and
        // the queue never received it.
        m_stt.reset();
        consoleLine(QStringLiteral("  [--] STT service init failed: ") + QString::fromUtf8(e.what()));
    }
}

void MurvelServer::startMdns(quint16 port)
{
    // The process is a child of this object. m_mdnsProcess is set only once it has really started,
    // so stop and the destructor only kill a running advertiser.
    auto *process = new QProcess(this);
    connect(process, &QProcess::started, this, [this, process, port] {
        m_mdnsProcess = process;
        consoleLine(QStringLiteral("[OK] mDNS: advertising _murvelbox._tcp on port ") + QString::number(port));
    });
    connect(process, &QProcess::errorOccurred, this, [process](QProcess::ProcessError error) {
        // Errors other than a failed start, such as a later crash, are ignored here.
        if (error != QProcess::FailedToStart)
            return;
        consoleLine(QStringLiteral("[--] mDNS: dns-sd.exe not available (Bonjour SDK not installed)"));
        process->deleteLater();
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is discarded, while errors are forwarded to this process's error stream.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(m_options.dnsSdProgram,
                   {QStringLiteral("-R"), QStringLiteral("Murvelbox"), QStringLiteral("_murvelbox._tcp"),
                    QStringLiteral("local"), QString::number(port)});
}

// Start step: the sync ledger, pairing and the sync engine. Without a ledger the sync routes
// answer 503; a later failure keeps what did start.
QCoro::Task<void> MurvelServer::startSync()
{
    // The context is filled before the try, so the sync routes get these fields and callbacks even
    // when the ledger cannot open.
    m_syncRouteContext.mediaDir = m_mediaDir;
    m_syncRouteContext.fileLimit = kUploadLimit;
    m_syncRouteContext.configuredPort = [this] { return m_config.port(); };
    m_syncRouteContext.discovery = m_options.discovery;
    m_syncRouteContext.isOwner = [this](const http::Request &request) { return _checkAuth(request, false); };
    m_syncRouteContext.callingPeer = [this](const http::Request &request) -> std::optional<QString> {
        const QByteArray authorization = request.headers.value("Authorization");
        // A request carrying the owner's token is never treated as a peer. "Bearer " is seven
        // characters, so mid(7) is the bare token. Without a ledger, no peer can be found.
        if (_checkAuth(request, false) || !m_syncLedger || !authorization.startsWith("Bearer "))
            return std::nullopt;
        return m_syncLedger->peerDeviceForToken(QString::fromUtf8(authorization.mid(7)));
    };
    try {
        // Each pointer is published into the route context as soon as its object exists. A failure
        // later in this step keeps the ledger and pairing reachable.
        m_syncLedger = std::make_unique<sync::SyncLedger>(QDir(m_dataDir).filePath(QStringLiteral("sync_ledger.db")),
                                                          m_options.flushSyncLedger);
        m_syncRouteContext.ledger = m_syncLedger.get();
        m_pairing = std::make_unique<sync::PairingService>();
        m_syncRouteContext.pairing = m_pairing.get();
        sync::SyncSettings settings;
        settings.mode = [this] { return m_config.mode(); };
        settings.conflictMode = [this] { return m_config.syncConflictMode(); };
        settings.syncIntervalSeconds = m_config.syncInterval();
        settings.syncIntervalMsOverride = m_options.syncIntervalMsOverride;
        settings.deadLetterIntervalMs = m_options.deadLetterIntervalMs;
        // The watcher's shared_ptr is copied into each callback, and each callback checks for
        // null, since the watcher may be absent.
        settings.pollLibrary = [watcher = m_libraryWatcher] {
            if (watcher)
                watcher->poll();
        };
        settings.watchFolder = [watcher = m_libraryWatcher](const QString &folder) {
            if (watcher)
                watcher->watchFolder(folder);
        };
        settings.libraryWatched = [watcher = m_libraryWatcher] { return watcher && watcher->isActive(); };
        const sync::SyncDirectories dirs{m_dataDir, m_draftsDir, m_trashDir, m_archiveDir, m_mediaDir};
        auto service = std::make_unique<sync::SyncService>(*m_syncLedger, dirs, std::move(settings));
        // The service is started before it is connected or stored. If start throws, the service is
        // destroyed and m_sync stays null.
        co_await service->start();
        // Drafts an editor changes on disk enter the ledger like a route's change.
        if (m_libraryWatcher) {
            connect(m_libraryWatcher.get(), &LibraryWatcher::libraryChanged, service.get(),
                    &sync::SyncService::noticeLibraryChange);
            // Lost notices: the folder is compared as a whole, as at start.
            connect(m_libraryWatcher.get(), &LibraryWatcher::eventsLost, service.get(),
                    &sync::SyncService::scanLibrary);
        }
        m_sync = std::move(service);
        m_syncRouteContext.service = m_sync.get();
        consoleLine(QStringLiteral("  [OK] Sync engine (device: ") + m_syncLedger->deviceName() + QLatin1Char(')'));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("  [--] Sync engine init failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> MurvelServer::stop()
{
    // The sync service was built over the ledger, so it is stopped before the ledger closes.
    if (m_sync)
        co_await m_sync->stop();
    if (m_syncLedger)
        m_syncLedger->close();
    if (m_users)
        m_users->close();
    m_search.reset();
    if (m_jobQueue)
        m_jobQueue->stopWorker();
    if (m_mdnsProcess) {
        m_mdnsProcess->kill();
        m_mdnsProcess->waitForFinished(1000);
        m_mdnsProcess->deleteLater();
        m_mdnsProcess = nullptr;
    }
    if (m_http) {
        m_http->close();
        // Open connections are not forced; they end with the server object.
    }
    consoleLine(QStringLiteral("\nMurvelbox stopped."));
    emit stopped();
    co_return;
}

quint16 MurvelServer::listeningPort() const
{
    // Gives 0 before start, and also when listening never succeeded.
    return m_http ? m_http->serverPort() : 0;
}

int MurvelServer::connectionCount() const
{
    return m_http ? m_http->connectionCount() : 0;
}

QString MurvelServer::localIp() const
{
    // Before start has set an address, this falls back to a live lookup.
    return m_localIp.isEmpty() ? getLocalIp() : m_localIp;
}

QString MurvelServer::_getTemplate() const
{
    return getTemplate(m_templateFile, m_assetDir);
}

QString MurvelServer::_createDraftFromTemplate(const QString &title, const QString &tags,
                                               const QString &pitch, const QString &originalFragment)
{
    // The new draft is noted as a "create" with an empty base hash, because it had no earlier
    // version.
    const QString name = createDraftFromTemplate(m_draftsDir, _getTemplate(), title, tags, pitch, originalFragment,
                                                 QDate::currentDate());
    noteDraftChange(QStringLiteral("create"), name, QString());
    return name;
}

void MurvelServer::_removeClarificationItem(const QString &text)
{
    removeClarificationItem(m_needClarificationFile, text);
}

Json MurvelServer::_computeStats(const Json &drafts) const
{
    return computeStats(drafts, m_packagesDir, m_mediaDir, m_needClarificationFile, m_clarifiedFile);
}

} // namespace murvel
