/*
 * Wires the API client, local store, settings and sync engine into one object and turns their
 * signals into the connected, sync-state and queue-count properties. _init opens the store and
 * loads the settings, then starts the engine from a zero-delay timer. Data holders are handed out
 * through weak slots, so screens share one computation, which tries the server, caches the result,
 * and falls back to the cache or an empty value.
 */
#include "client_state.h"

#include "common/console.h"

#include <QPointer>
#include <QTimer>

namespace murvel::client {
namespace {
// Member pointers naming one value's fetch on the API client and its cache, presence check and
// read in the store, so withFallback serves stats and jobs alike.
struct CacheSlot
{
    QCoro::Task<Json> (ApiClient::*fetch)();
    void (LocalStore::*cache)(const Json &);
    bool (LocalStore::*has)();
    Json (LocalStore::*cached)();
};

QCoro::Task<Json> withFallback(ApiClient *api, LocalStore *store, CacheSlot slot, Json empty)
{
    // Any exception, also one thrown while caching the fetched value, falls through to the cached
    // copy.
    try {
        Json value = co_await (api->*slot.fetch)();
        (store->*slot.cache)(value);
        co_return value;
    } catch (const std::exception &) {
    }
    // Example: jobs with the server down and nothing cached yield an empty array.
    co_return (store->*slot.has)() ? (store->*slot.cached)() : empty;
}
} // namespace

QCoro::Task<Json> statsWithFallback(ApiClient *api, LocalStore *store)
{
    const Json offline{{"total_drafts", 0}, {"total_packages", 0}, {"active_jobs", 0}, {"status", "offline"}};
    const CacheSlot slot{&ApiClient::getStats, &LocalStore::cacheStats, &LocalStore::hasCachedStats,
                         &LocalStore::getCachedStats};
    return withFallback(api, store, slot, offline);
}

// The listing's text goes to the cache as it came; both the cache and the parsing are off the
// window's thread.
QCoro::Task<Json> draftsWithFallback(ApiClient *api, LocalStore *store)
{
    try {
        ApiClient::Listing listing = co_await api->getDraftsListing();
        store->cacheDraftsText(std::move(listing.text));
        co_return std::move(listing.value);
    } catch (const std::exception &) {
    }
    std::optional<Json> cached = co_await store->cachedDraftsLater();
    co_return cached ? std::move(*cached) : Json::array();
}

QCoro::Task<Json> draftsPreview(ApiClient *api, LocalStore *store)
{
    try {
        Json summaries = co_await api->getDraftSummaries();
        // The summaries are not cached; only the whole listing in draftsWithFallback writes the
        // cache.
        co_return summaries;
    } catch (const std::exception &) {
    }
    std::optional<Json> cached = co_await store->cachedDraftsLater();
    co_return cached ? std::move(*cached) : Json();
}

QCoro::Task<Json> jobsWithFallback(ApiClient *api, LocalStore *store)
{
    const CacheSlot slot{&ApiClient::getJobs, &LocalStore::cacheJobs, &LocalStore::hasCachedJobs,
                         &LocalStore::getCachedJobs};
    return withFallback(api, store, slot, Json::array());
}

// Initializers run in member declaration order, which puts m_api and m_store before the settings
// and engine that take references to them.
ClientState::ClientState(Options options, QObject *parent)
    : QObject(parent), m_api(std::make_unique<ApiClient>()), m_store(std::make_unique<LocalStore>()),
      m_settings(std::make_unique<ServerSettingsNotifier>(*m_api, options.settingsFile, options.useKeychain)),
      m_engine(std::make_unique<SyncEngine>(*m_api, *m_store))
{
    m_api->setMonitorInterval(options.monitorIntervalMs);
    m_engine->setInterval(options.syncIntervalMs);
    connect(m_api.get(), &ApiClient::statusChanged, this, [this](ConnectionStatus status) {
        // Emits only when the connected flag flips, not on every status change.
        const bool connected = status == ConnectionStatus::connected;
        if (connected != m_connected) {
            m_connected = connected;
            emit connectedChanged();
        }
    });
    connect(m_engine.get(), &SyncEngine::stateChanged, this, [this](SyncState state) {
        m_syncState = state;
        emit syncStateChanged();
        refreshPendingCount();
    });
    // Also on every queue change, so an action captured offline shows at once.
    connect(m_store.get(), &LocalStore::queueChanged, this, &ClientState::refreshPendingCount);
}

ClientState::~ClientState()
{
    // The engine, built on both the API client and the store, is disposed before them, and the
    // store is closed last.
    m_engine->dispose();
    m_api->dispose();
    m_store->close();
}

void ClientState::refreshPendingCount()
{
    if (!m_store->isInitialized())
        return;
    const int pending = m_store->pendingCount();
    const int dead = m_store->deadCount();
    if (pending == m_pendingCount && dead == m_deadCount)
        return;
    m_pendingCount = pending;
    m_deadCount = dead;
    emit pendingCountChanged();
}

QCoro::Task<QString> ClientState::_init(QString documentsDir)
{
    // The coroutine may resume after this object is destroyed; the guard stops any member access
    // then.
    QPointer<ClientState> self(this);
    QString error;
    try {
        m_store->init(documentsDir);
        co_await m_settings->load();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return error;
    if (!error.isEmpty()) {
        consoleLine(QStringLiteral("[Murvelbox] Init failed: ") + error);
        m_initError = error;
        // Initialized is set on failure too, so watchers of initializedChanged see start-up end
        // and can read initError.
        m_initialized = true;
        emit initializedChanged();
        co_return error;
    }
    m_initialized = true;
    refreshPendingCount();
    emit initializedChanged();
    // Its own task, so the first screen after start-up is not held up.
    QTimer::singleShot(0, this, [this] {
        try {
            m_engine->start();
        } catch (const std::exception &e) {
            consoleLine(QStringLiteral("[Murvelbox] Sync engine start failed: ") + QString::fromUtf8(e.what()));
        }
    });
    co_return QString();
}

std::shared_ptr<DataHolder> ClientState::released(std::weak_ptr<DataHolder> &slot, DataHolder::Compute compute,
                                                  DataHolder::Compute preview)
{
    // Example: screens asking for drafts() while one still holds a holder get that one; once all
    // release it, a new one computes again.
    if (auto kept = slot.lock())
        return kept;
    auto holder = std::make_shared<DataHolder>(std::move(compute), std::move(preview));
    slot = holder;
    return holder;
}

std::shared_ptr<DataHolder> ClientState::stats()
{
    return released(m_stats, [api = m_api.get(), store = m_store.get()] { return statsWithFallback(api, store); });
}

std::shared_ptr<DataHolder> ClientState::drafts()
{
    // The list shows from the small listing (or the cache) while the whole one is still coming.
    return released(m_drafts, [api = m_api.get(), store = m_store.get()] { return draftsWithFallback(api, store); },
                    [api = m_api.get(), store = m_store.get()] { return draftsPreview(api, store); });
}

std::shared_ptr<DataHolder> ClientState::jobs()
{
    return released(m_jobs, [api = m_api.get(), store = m_store.get()] { return jobsWithFallback(api, store); });
}

std::shared_ptr<LatestEventHolder> ClientState::latestEvent()
{
    // A kept holder whose stream dropped is replaced as well, opening a new stream.
    if (auto kept = m_event.lock(); kept && !kept->isDropped())
        return kept;
    auto holder = std::make_shared<LatestEventHolder>(m_api->eventStream());
    m_event = holder;
    return holder;
}

std::unique_ptr<UpdateService> ClientState::makeUpdateService() const
{
    UpdateService::Options options;
    // The URL is read at each call, so a service made after a settings change uses the new server.
    options.serverBaseUrl = m_settings->updateServerUrl();
    return std::make_unique<UpdateService>(options);
}

} // namespace murvel::client
