/*
 * Runs the client's background sync. A timer tick or an awaited runSync starts a cycle that tests
 * the connection, replays the queue of pending actions kept in LocalStore and refreshes the
 * drafts, stats and jobs caches. The cycle then reports synced, offline or disconnected through
 * stateChanged. Queued actions carry a request id and a failure count stored with them, so retries
 * reuse ids, repeated failures are retired to the dead actions, and edits that clash with the
 * server are held for review. A QPointer check follows every await, so a cycle stops quietly if
 * the engine is destroyed meanwhile.
 */
#include "sync_engine.h"

#include "captured_content.h"
#include "common/console.h"

#include <QPointer>

namespace murvel::client {
namespace {
// A payload field as text: missing or null is the empty text, any other JSON type fails the replay.
QString payloadText(const Json &payload, const char *name)
{
    const auto it = payload.find(name);
    if (it == payload.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string("Invalid argument(s): payload field '") + name + "' is not text");
    return qstr(it->get<std::string>());
}

QString orNull(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }
} // namespace

QString syncStateName(SyncState state)
{
    switch (state) {
    case SyncState::idle: return QStringLiteral("idle");
    case SyncState::syncing: return QStringLiteral("syncing");
    case SyncState::synced: return QStringLiteral("synced");
    case SyncState::offline: return QStringLiteral("offline");
    case SyncState::disconnected: return QStringLiteral("disconnected");
    }
    // Reached only for a value outside the five enumerators.
    return {};
}

SyncEngine::SyncEngine(ApiClient &api, LocalStore &store, QObject *parent)
    : QObject(parent), m_api(api), m_store(store)
{
    qRegisterMetaType<SyncState>();
    // Each tick starts a cycle and drops the returned task; the syncing guard in _runSync skips a
    // tick that lands on a running cycle.
    connect(&m_timer, &QTimer::timeout, this, [this] { _runSync(); });
}

SyncEngine::~SyncEngine() { dispose(); }

void SyncEngine::start()
{
    if (m_disposed)
        return;
    // The timer restarts after the immediate cycle, so with the default 30000 ms the next tick
    // comes a full 30 s after start is called.
    m_timer.stop();
    _runSync();
    m_timer.start(m_intervalMs);
}

void SyncEngine::stop() { m_timer.stop(); }

void SyncEngine::dispose()
{
    stop();
    // After dispose, m_state still changes but stateChanged is no longer emitted, and start does
    // nothing.
    m_disposed = true;
}

void SyncEngine::_setState(SyncState state)
{
    m_state = state;
    if (!m_disposed)
        emit stateChanged(state);
}

QCoro::Task<void> SyncEngine::runSync() { return _runSync(); }

QCoro::Task<void> SyncEngine::_runSync()
{
    // m_state becomes syncing before the first await, so a second call made during a cycle returns
    // here at once.
    if (m_state == SyncState::syncing)
        co_return;
    QPointer<SyncEngine> self(this);
    _setState(SyncState::syncing);
    bool failed = false;
    try {
        co_await m_api.testConnection();
        if (!self)
            co_return;
        co_await _flushQueue();
        if (!self)
            co_return;
        co_await _refreshCaches();
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self)
        co_return;
    if (!failed) {
        _setState(SyncState::synced);
        co_return;
    }
    // A failed cycle reports offline when cached drafts remain to work with. It reports
    // disconnected when there are none, or when the store itself cannot answer.
    bool hasDrafts = false;
    try {
        hasDrafts = m_store.hasCachedDrafts();
    } catch (const std::exception &) {
    }
    _setState(hasDrafts ? SyncState::offline : SyncState::disconnected);
}

QString SyncEngine::requestIdOf(PendingAction &action)
{
    if (!action.requestId) {
        // Stored before it is sent: a reply lost to a crash is then repeated with the same id.
        action.requestId = ApiClient::newRequestId();
        m_store.updatePending(action);
    }
    return *action.requestId;
}

QCoro::Task<void> SyncEngine::replay(PendingAction &action)
{
    const Json &payload = action.payload;
    if (action.type == QLatin1String("createDraft")) {
        QPointer<SyncEngine> self(this);
        // Content is read before the request, so a content field that is not text throws before
        // any draft is created.
        const QString content = payloadText(payload, "content");
        const QString requestId = requestIdOf(action);
        const Json created = co_await m_api.createDraft(payloadText(payload, "title"), payloadText(payload, "tags"), requestId);
        const auto named = created.find("filename");
        const QString filename = named != created.end() && named->is_string() ? qstr(named->get<std::string>()) : QString();
        // An empty content or a reply without a filename ends the action here with no error, so
        // _flushQueue removes it as delivered without a fill.
        if (!self || content.isEmpty() || filename.isEmpty())
            co_return;
        // The draft exists now: from here on only filling it is retried, never a second creation.
        action.type = QStringLiteral("fillDraft");
        action.payload = Json{{"filename", sstr(filename)}, {"content", sstr(content)}};
        m_store.updatePending(action);
        co_await fillNewDraft(m_api, filename, content);
    } else if (action.type == QLatin1String("fillDraft")) {
        co_await fillNewDraft(m_api, payloadText(payload, "filename"), payloadText(payload, "content"));
    } else if (action.type == QLatin1String("ingest")) {
        co_await m_api.ingest(payloadText(payload, "url"), payloadText(payload, "idea"), requestIdOf(action));
    } else if (action.type == QLatin1String("saveDraft")) {
        // Edits queued before versions were kept carry none and are saved as they were.
        co_await m_api.saveDraft(payloadText(payload, "filename"), payloadText(payload, "content"),
                                 payloadText(payload, "base_hash"));
    } else if (action.type == QLatin1String("deleteDraft")) {
        co_await m_api.deleteDraft(payloadText(payload, "filename"));
    } else if (action.type == QLatin1String("scoreDraft")) {
        const auto scores = payload.find("scores");
        // A missing or non-object scores field is sent as an empty object.
        const Json copy = scores != payload.end() && scores->is_object() ? *scores : Json::object();
        co_await m_api.scoreDraft(payloadText(payload, "filename"), copy);
    }
}

QCoro::Task<void> SyncEngine::_flushQueue()
{
    std::vector<PendingAction> actions = m_store.getPendingActions();
    if (actions.empty())
        co_return;
    QPointer<SyncEngine> self(this);
    int failures = 0;
    int unsynced = 0;
    for (PendingAction &action : actions) {
        // The limit is checked before replay. Example: an action at failCount 4 fails again and
        // reaches 5, and on the next cycle it goes to the dead actions unsent.
        if (action.failCount >= kMaxFailures) {
            consoleLine(QStringLiteral("[!!] Dead-lettered action removed: %1 (failed %2x, last error: %3)")
                            .arg(action.type)
                            .arg(action.failCount)
                            .arg(orNull(action.lastError))
                        + QStringLiteral("; kept with the dead actions"));
            m_store.moveToDead(action);
            continue;
        }
        QString error;
        bool unauthorized = false;
        std::optional<Json> changedDraft;
        try {
            co_await replay(action);
        } catch (const DraftChangedError &e) {
            // A changed draft is not a failure: the action leaves the queue for review without
            // touching failCount or the failures count.
            changedDraft = e.current();
        } catch (const UnauthorizedException &e) {
            error = errorText(e);
            unauthorized = true;
        } catch (const std::exception &e) {
            error = errorText(e);
            if (error.isEmpty())
                error = QStringLiteral("unknown error");
        }
        if (!self)
            co_return;
        if (changedDraft) {
            holdForReview(action, std::move(*changedDraft));
            continue;
        }
        if (error.isEmpty()) {
            m_store.removeDelivered(*action.key);
            // With kRemovalsPerSync at 25, the 25th, 50th and later removals flush the queue to
            // disk; the rest are flushed by syncQueue after the loop.
            if (++unsynced >= kRemovalsPerSync) {
                m_store.syncQueue();
                unsynced = 0;
            }
            continue;
        }
        ++failures;
        action.lastError = error;
        if (unauthorized) {
            // A wrong token is not the action's fault: it waits until the token is fixed.
            m_store.updatePending(action);
            consoleLine(QStringLiteral("[--] Sync queue: %1 failed (waiting for a valid token): %2").arg(action.type, error));
            continue;
        }
        // Any other error counts toward kMaxFailures, and the action stays queued for the next
        // cycle.
        ++action.failCount;
        m_store.updatePending(action);
        consoleLine(QStringLiteral("[--] Sync queue: %1 failed (attempt %2/5): %3").arg(action.type).arg(action.failCount).arg(error));
    }
    m_store.syncQueue();
    if (failures > 0)
        consoleLine(QStringLiteral("[--] Sync queue flush: %1 action(s) failed, will retry on next cycle").arg(failures));
}

void SyncEngine::holdForReview(PendingAction &action, Json current)
{
    action.review = std::move(current);
    // A server draft given as a JSON object means it changed; anything else, such as null, means
    // it is gone.
    action.lastError = action.review->is_object() ? kChangedOnServer : kGoneFromServer;
    m_store.moveToDead(action);
    consoleLine(QStringLiteral("[--] Sync queue: %1 held for review: %2").arg(action.type, *action.lastError));
}

// The fetch and the cache are passed as member pointers, so this one body serves both the stats
// pair and the jobs pair.
QCoro::Task<void> SyncEngine::refreshOne(QCoro::Task<Json> (ApiClient::*fetch)(), void (LocalStore::*cache)(const Json &))
{
    QPointer<SyncEngine> self(this);
    try {
        const Json value = co_await (m_api.*fetch)();
        if (self)
            (m_store.*cache)(value);
    } catch (const std::exception &) {
        // This cache keeps its last good copy.
    }
}

QCoro::Task<void> SyncEngine::refreshDrafts()
{
    QPointer<SyncEngine> self(this);
    try {
        QByteArray text = co_await m_api.getDraftsText();
        if (self)
            m_store.cacheDraftsText(std::move(text));
    } catch (const std::exception &) {
        // The cache keeps its last good copy.
    }
}

QCoro::Task<void> SyncEngine::_refreshCaches()
{
    QPointer<SyncEngine> self(this);
    // The caches refresh one after another, each catching its own failure, so a failed drafts
    // fetch still lets stats and jobs refresh.
    co_await refreshDrafts();
    if (self)
        co_await refreshOne(&ApiClient::getStats, &LocalStore::cacheStats);
    if (self)
        co_await refreshOne(&ApiClient::getJobs, &LocalStore::cacheJobs);
}

} // namespace murvel::client
