#include "local_store.h"

#include "common/console.h"

#include <QCoroFuture>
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
    m_draftsWorker.setMaxThreadCount(1);
}

LocalStore::~LocalStore() { close(); }

void LocalStore::init(const QString &documentsDir)
{
    if (m_initialized)
        return;
    m_boxes.setDirectory(QDir(documentsDir).filePath(QLatin1String(kFolder)));
    try {
        for (const char *name : {kDraftsBox, kStatsBox, kJobsBox, kQueueBox, kDeadBox})
            m_boxes.open(QLatin1String(name));
    } catch (...) {
        m_boxes.closeAll();
        throw;
    }
    m_initialized = true;
}

Box &LocalStore::box(const char *name) { return m_boxes.box(QLatin1String(name)); }

void LocalStore::cacheValue(const char *boxName, const char *key, const Json &value)
{
    Box &target = box(boxName);
    target.put(QLatin1String(key), qstr(value.dump()));
    target.put(QStringLiteral("cached_at"), nowText());
}

Json LocalStore::cachedValue(const char *boxName, const char *key, bool wantArray)
{
    const Json empty = wantArray ? Json::array() : Json::object();
    const auto text = box(boxName).get(QLatin1String(key));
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
    settleDrafts();
    cacheValue(kDraftsBox, "all", list);
}

void LocalStore::cacheDraftsText(QByteArray listJson)
{
    Box *drafts = &box(kDraftsBox);
    // close() waits for the worker, so the store outlives the job.
    m_draftsWorker.start([this, drafts, listJson = std::move(listJson), cachedAt = nowText()] {
        try {
            drafts->putAll({{QStringLiteral("all"), QString::fromUtf8(listJson)}, {QStringLiteral("cached_at"), cachedAt}});
        } catch (const std::exception &e) {
            // The cache keeps its last good copy.
            const QString line = QStringLiteral("[--] Drafts cache: ") + QString::fromUtf8(e.what());
            QMetaObject::invokeMethod(this, [line] { consoleLine(line); }, Qt::QueuedConnection);
        }
    });
}

QCoro::Task<std::optional<Json>> LocalStore::cachedDraftsLater()
{
    Box *drafts = &box(kDraftsBox);
    // Started in a statement of its own, not inside the co_await (see decodeJsonAsync).
    QFuture<std::optional<Json>> reading = QtConcurrent::run(&m_draftsWorker, [drafts]() -> std::optional<Json> {
        try {
            const auto text = drafts->get(QStringLiteral("all"));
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
    settleDrafts();
    return cachedValue(kDraftsBox, "all", true);
}
Json LocalStore::getCachedStats() { return cachedValue(kStatsBox, "data", false); }
Json LocalStore::getCachedJobs() { return cachedValue(kJobsBox, "all", true); }
bool LocalStore::hasCachedDrafts()
{
    settleDrafts();
    return box(kDraftsBox).contains(QStringLiteral("all"));
}
bool LocalStore::hasCachedStats() { return box(kStatsBox).contains(QStringLiteral("data")); }
bool LocalStore::hasCachedJobs() { return box(kJobsBox).contains(QStringLiteral("all")); }

QString LocalStore::nextQueueKey()
{
    Box &queue = box(kQueueBox);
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
        if (!parsed)
            continue;
        try {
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
    if (action.key)
        box(kQueueBox).put(*action.key, qstr(action.toMap().dump()));
}

void LocalStore::removeFrom(const char *boxName, const QString &key, bool deferred)
{
    Box &target = box(boxName);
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
    action.failCount = 0;
    box(kQueueBox).put(key, qstr(action.toMap().dump()));
    dead.remove(key);
    emit queueChanged();
}

void LocalStore::removeDead(const QString &key) { removeFrom(kDeadBox, key); }

int LocalStore::deadCount() { return box(kDeadBox).size(); }

void LocalStore::close()
{
    settleDrafts();
    m_boxes.closeAll();
    m_initialized = false;
}

} // namespace murvel::client
