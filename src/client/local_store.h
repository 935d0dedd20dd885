#pragma once
#include "box_store.h"
#include "pending_action.h"

#include <QObject>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murvel::client {

// The companion's local cache (drafts, statistics, jobs), its queue of actions that did not reach
// the server, and the actions that failed too often, each in a box of "murvelbox_local".
class LocalStore : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kFolder = "murvelbox_local";
    static constexpr const char *kDraftsBox = "drafts_cache";
    static constexpr const char *kStatsBox = "stats_cache";
    static constexpr const char *kJobsBox = "jobs_cache";
    static constexpr const char *kQueueBox = "pending_actions";
    static constexpr const char *kDeadBox = "dead_actions";

    using MicrosClock = std::function<qint64()>;

    explicit LocalStore(QObject *parent = nullptr);
    ~LocalStore() override;

    // Opens the boxes under documentsDir/murvelbox_local; a second call does nothing. Throws when a
    // box cannot be opened (the store then stays uninitialised).
    void init(const QString &documentsDir);
    bool isInitialized() const { return m_initialized; }
    QString directory() const { return m_boxes.directory(); }
    // Microseconds since the epoch used for queue keys (tests make two keys in one microsecond).
    void setMicrosClock(MicrosClock clock) { m_micros = std::move(clock); }

    void cacheDrafts(const Json &list);
    // The drafts listing runs to megabytes: these two write and read its cache on a worker thread,
    // one after the other in the order asked; the other drafts-cache calls wait for them first.
    // `listJson` is the list's JSON text as the server sent it.
    void cacheDraftsText(QByteArray listJson);
    // The cached list; none when nothing (readable) is cached.
    QCoro::Task<std::optional<Json>> cachedDraftsLater();
    void cacheStats(const Json &map);
    void cacheJobs(const Json &list);
    Json getCachedDrafts();
    Json getCachedStats();
    Json getCachedJobs();
    bool hasCachedDrafts();
    bool hasCachedStats();
    bool hasCachedJobs();

    // Stores the action under a new key and returns the key. Keys are "action_" + microseconds;
    // when that key is taken the next free number is used, so keys stay unique and ordered.
    QString enqueue(const PendingAction &action);
    // Readable entries in ascending key order; unreadable ones are skipped and left in the box.
    std::vector<PendingAction> getPendingActions();
    void updatePending(const PendingAction &action);
    void removePending(const QString &key);
    // Removes an action the server took. The removal reaches the file at once, so a crash of this
    // program keeps it, and the disk at the next syncQueue() or durable queue write: a replay pays
    // one disk flush per group of deliveries instead of one per delivery.
    void removeDelivered(const QString &key);
    // Makes the removals of removeDelivered() durable.
    void syncQueue();
    int pendingCount();

    // Actions that failed too often wait here for the user: list, retry or copy them out.
    void moveToDead(const PendingAction &action);
    std::vector<PendingAction> getDeadActions();
    // Puts a dead action back in the queue with a fresh failure count.
    void retryDead(const QString &key);
    // Drops a dead action for good (the user's decision).
    void removeDead(const QString &key);
    int deadCount();

    void close();

signals:
    // The queue or the dead-action box gained or lost an entry.
    void queueChanged();

private:
    Box &box(const char *name);
    // Waits until the drafts cache's worker is done with it.
    void settleDrafts();
    // The drafts box once its worker is done; none when it could not be opened.
    Box *draftsBox();
    // Says a worker's line on the console from the store's thread.
    void tellConsole(const QString &line);
    void cacheValue(const char *boxName, const char *key, const Json &value);
    Json cachedValue(const char *boxName, const char *key, bool wantArray);
    static Json boxValue(const Box &source, const char *key, bool wantArray);
    std::vector<PendingAction> readActions(const char *boxName);
    QString nextQueueKey();
    void removeFrom(const char *boxName, const QString &key, bool deferred = false);

    BoxStore m_boxes;
    bool m_initialized = false;
    MicrosClock m_micros;
    // The drafts box is opened, written and read on this worker (one thread, so its jobs run in
    // order); the store's own thread touches it only after settleDrafts().
    QThreadPool m_draftsWorker;
    std::unique_ptr<Box> m_drafts;
    QByteArray m_draftsWritten; // digest of the listing text last written, on the worker
};

} // namespace murvel::client
