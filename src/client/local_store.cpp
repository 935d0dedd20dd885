/*
 * Holds the stats, jobs, queue and dead-action boxes in a BoxStore used on the store's thread,
 * while the drafts box is opened, written and read on a one-thread pool. Store-thread calls that
 * touch the drafts box first wait for that pool through settleDrafts. init must come before any
 * box call. close waits for the worker, drops the drafts box and closes the rest; the destructor
 * calls it. Each change to the queue or dead boxes emits queueChanged.
 */
#include "local_store.h"

#include "common/console.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <stdexcept>

namespace murvel::client {
namespace {
QString nowText() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

qint64 systemMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

LocalStore::LocalStore(QObject *parent) : QObject(parent), m_micros(systemMicros)
{
    // With one thread, drafts jobs run in the order they were started and never touch m_drafts or
    // m_draftsWritten at the same time.
    m_draftsWorker.setMaxThreadCount(1);
}

LocalStore::~LocalStore() { close(); }

void LocalStore::init(const QString &documentsDir)
{
    if (m_initialized)
        return;
    m_boxes.setDirectory(QDir(documentsDir).filePath(QLatin1String(kFolder)));
    try {
        for (const char *name : {kStatsBox, kJobsBox, kQueueBox, kDeadBox})
            m_boxes.open(QLatin1String(name));
    } catch (...) {
        // Closes the boxes opened before the failure, so the store stays uninitialised with
        // nothing held open and init can be tried again.
        m_boxes.closeAll();
        throw;
    }
    // The drafts cache runs to tens of megabytes, read whole when its box opens: opened on its
    // worker, so the program's window does not wait for it. Without it there is simply no cache.
    m_draftsWorker.start([this, dir = m_boxes.directory()] {
        try {
            m_drafts = std::make_unique<Box>(dir, QLatin1String(kDraftsBox));
        } catch (const std::exception &e) {
            tellConsole(QStringLiteral("[--] Drafts cache: ") + QString::fromUtf8(e.what()));
        }
    });
    m_initialized = true;
}

Box &LocalStore::box(const char *name) { return m_boxes.box(QLatin1String(name)); }

Box *LocalStore::draftsBox()
{
    settleDrafts();
    return m_drafts.get();
}

void LocalStore::tellConsole(const QString &line)
{
    // Queued with this object as context, so the line is said on the store's thread even when the
    // worker calls this.
    QMetaObject::invokeMethod(this, [line] { consoleLine(line); }, Qt::QueuedConnection);
}

void LocalStore::cacheValue(const char *boxName, const char *key, const Json &value)
{
    Box &target = box(boxName);
    target.put(QLatin1String(key), qstr(value.dump()));
    // The timestamp sits in the same box, beside the value.
    target.put(QStringLiteral("cached_at"), nowText());
}

Json LocalStore::cachedValue(const char *boxName, const char *key, bool wantArray)
{
    return boxValue(box(boxName), key, wantArray);
}

Json LocalStore::boxValue(const Box &source, const char *key, bool wantArray)
{
    // A missing key, unparsable text or a value of the other kind all give the empty array or
    // object the caller asked for, never null.
    const Json empty = wantArray ? Json::array() : Json::object();
    const auto text = source.get(QLatin1String(key));
    if (!text)
        return empty;
    const auto parsed = parseJson(text->toUtf8());
    if (!parsed || (wantArray ? !parsed->is_array() : !parsed->is_object()))
        return empty;
    return *parsed;
}

void LocalStore::settleDrafts() { m_draftsWorker.waitForDone(); }

void LocalStore::cacheDrafts(const Json &list)
{
    // When the drafts box could not be opened, the write is skipped silently.
    if (Box *drafts = draftsBox())
        drafts->putAll({{QStringLiteral("all"), qstr(list.dump())}, {QStringLiteral("cached_at"), nowText()}});
    // Cleared so that the next cacheDraftsText writes its listing even when its digest matches the
    // last one written.
    m_draftsWritten = {};
}

void LocalStore::cacheDraftsText(QByteArray listJson)
{
    // close() waits for the worker, so the store outlives the job.
    m_draftsWorker.start([this, listJson = std::move(listJson), cachedAt = nowText()] {
        if (!m_drafts)
            return;
        try {
            // The listing comes every half minute and seldom changes: an unchanged one is not
            // written again (megabytes and a disk flush each time).
            const QByteArray digest = QCryptographicHash::hash(listJson, QCryptographicHash::Sha256);
            // The contains check rewrites a listing whose entry went missing even when the digest
            // matches; otherwise only the timestamp is refreshed.
            if (digest == m_draftsWritten && m_drafts->contains(QStringLiteral("all"))) {
                m_drafts->put(QStringLiteral("cached_at"), cachedAt);
                return;
            }
            m_drafts->putAll({{QStringLiteral("all"), QString::fromUtf8(listJson)}, {QStringLiteral("cached_at"), cachedAt}});
            m_draftsWritten = digest;
        } catch (const std::exception &e) {
            // The cache keeps its last good copy.
            tellConsole(QStringLiteral("[--] Drafts cache: ") + QString::fromUtf8(e.what()));
        }
    });
}

QCoro::Task<std::optional<Json>> LocalStore::cachedDraftsLater()
{
    // Started in a statement of its own, not inside the co_await (see decodeJsonAsync).
    QFuture<std::optional<Json>> reading = QtConcurrent::run(&m_draftsWorker, [this]() -> std::optional<Json> {
        if (!m_drafts)
            return std::nullopt;
        try {
            const auto text = m_drafts->get(QStringLiteral("all"));
            auto parsed = text ? parseJson(text->toUtf8()) : std::nullopt;
            if (parsed && parsed->is_array())
                return parsed;
        } catch (const std::exception &) {
            // An unreadable cache is no cache.
        }
        return std::nullopt;
    });
    co_return co_await reading;
}
void LocalStore::cacheStats(const Json &map) { cacheValue(kStatsBox, "data", map); }
void LocalStore::cacheJobs(const Json &list) { cacheValue(kJobsBox, "all", list); }
Json LocalStore::getCachedDrafts()
{
    Box *drafts = draftsBox();
    return drafts ? boxValue(*drafts, "all", true) : Json::array();
}
Json LocalStore::getCachedStats() { return cachedValue(kStatsBox, "data", false); }
Json LocalStore::getCachedJobs() { return cachedValue(kJobsBox, "all", true); }
bool LocalStore::hasCachedDrafts()
{
    Box *drafts = draftsBox();
    return drafts && drafts->contains(QStringLiteral("all"));
}
bool LocalStore::hasCachedStats() { return box(kStatsBox).contains(QStringLiteral("data")); }
bool LocalStore::hasCachedJobs() { return box(kJobsBox).contains(QStringLiteral("all")); }

QString LocalStore::nextQueueKey()
{
    Box &queue = box(kQueueBox);
    // Starts at the clock's microseconds and counts up past taken keys: if action_1000 exists, the
    // key becomes action_1001.
    for (qint64 n = m_micros();; ++n) {
        const QString key = QStringLiteral("action_") + QString::number(n);
        if (!queue.contains(key))
            return key;
    }
}

QString LocalStore::enqueue(const PendingAction &action)
{
    const QString key = nextQueueKey();
    box(kQueueBox).put(key, qstr(action.toMap().dump()));
    emit queueChanged();
    return key;
}

std::vector<PendingAction> LocalStore::readActions(const char *boxName)
{
    Box &source = box(boxName);
    std::vector<PendingAction> actions;
    for (const QString &key : source.keys()) {
        const auto text = source.get(key);
        const auto parsed = text ? parseJson(text->toUtf8()) : std::nullopt;
        // Unparsable text is skipped, and the entry is not removed.
        if (!parsed)
            continue;
        try {
            // fromMap throws on a field of the wrong type. Such an entry is skipped too, but it
            // stays in the box, so pendingCount still includes it.
            actions.push_back(PendingAction::fromMap(*parsed, key));
        } catch (const std::exception &) {
            // Unreadable: left in the box, still counted.
        }
    }
    return actions;
}

std::vector<PendingAction> LocalStore::getPendingActions() { return readActions(kQueueBox); }

void LocalStore::updatePending(const PendingAction &action)
{
    // An action never stored has no key and is ignored, not enqueued.
    if (action.key)
        box(kQueueBox).put(*action.key, qstr(action.toMap().dump()));
}

void LocalStore::removeFrom(const char *boxName, const QString &key, bool deferred)
{
    Box &target = box(boxName);
    // An absent key does nothing and emits no signal.
    if (!target.contains(key))
        return;
    if (deferred)
        target.removeDeferred(key);
    else
        target.remove(key);
    emit queueChanged();
}

void LocalStore::removePending(const QString &key) { removeFrom(kQueueBox, key); }

void LocalStore::removeDelivered(const QString &key) { removeFrom(kQueueBox, key, true); }

void LocalStore::syncQueue() { box(kQueueBox).sync(); }

int LocalStore::pendingCount() { return box(kQueueBox).size(); }

void LocalStore::moveToDead(const PendingAction &action)
{
    if (!action.key)
        throw std::invalid_argument("Only a stored action can be moved to the dead actions");
    // Written to its new box before it leaves the queue: a crash in between keeps both copies.
    box(kDeadBox).put(*action.key, qstr(action.toMap().dump()));
    box(kQueueBox).remove(*action.key);
    emit queueChanged();
}

std::vector<PendingAction> LocalStore::getDeadActions() { return readActions(kDeadBox); }

void LocalStore::retryDead(const QString &key)
{
    Box &dead = box(kDeadBox);
    const auto text = dead.get(key);
    if (!text)
        return;
    const auto parsed = parseJson(text->toUtf8());
    if (!parsed)
        throw std::runtime_error("Dead action " + key.toStdString() + " cannot be read");
    PendingAction action = PendingAction::fromMap(*parsed, key);
    // The failure count restarts at zero, so the tries are counted afresh.
    action.failCount = 0;
    // An edit held for review goes again with its old base: a draft still changed refuses it again.
    action.review.reset();
    // Queued again under its old key, and written before it leaves the dead box, as moveToDead
    // does the other way.
    box(kQueueBox).put(key, qstr(action.toMap().dump()));
    dead.remove(key);
    emit queueChanged();
}

void LocalStore::removeDead(const QString &key) { removeFrom(kDeadBox, key); }

int LocalStore::deadCount() { return box(kDeadBox).size(); }

void LocalStore::close()
{
    // Waits for pending drafts jobs first, since they use m_drafts, which is reset next.
    settleDrafts();
    m_drafts.reset();
    m_draftsWritten = {};
    m_boxes.closeAll();
    // Cleared so that init can open the boxes again.
    m_initialized = false;
}

} // namespace murvel::client
