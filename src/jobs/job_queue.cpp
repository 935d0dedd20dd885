// The job table, its queries, retry and the listeners.
#include "job_queue.h"

#include "common/failures.h"
#include "job_log.h"

#include <QTimer>
#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

namespace murvel {
namespace {

void log(const QString &message)
{
    moduleLog("media_worker", message);
}

// One row as callers see it: every column in table order, values as stored.
Json rowToJson(SQLite::Statement &query)
{
    // Each value keeps the type SQLite stored, not a decoded form: "params" and "result" come back
    // as JSON text, "id" as an integer, unset columns as null.
    Json row = Json::object();
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const SQLite::Column column = query.getColumn(i);
        const std::string name = query.getColumnName(i);
        if (column.isNull())
            row[name] = nullptr;
        else if (column.isInteger())
            row[name] = column.getInt64();
        else if (column.isFloat())
            row[name] = column.getDouble();
        else
            row[name] = column.getString();
    }
    return row;
}

} // namespace

JobQueue::JobQueue(std::unique_ptr<JobConfig> config, const QString &dataDir, const QString &dbPath,
                   ToolResolver &toolResolver, Options options, QObject *parent)
    : QObject(parent)
    , m_dbPath(dbPath)
    , m_config(std::move(config))
    , m_toolResolver(toolResolver)
    , m_dataDir(dataDir)
    , m_options(options)
{
    m_db = std::make_unique<SQLite::Database>(sstr(dbPath), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // IF NOT EXISTS keeps the rows of earlier runs; a new row starts "queued" with a UTC creation
    // time from datetime('now').
    m_db->exec(R"(CREATE TABLE IF NOT EXISTS jobs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        type TEXT NOT NULL,
        idea TEXT NOT NULL,
        status TEXT DEFAULT 'queued',
        params TEXT,
        result TEXT,
        error TEXT,
        created_at TEXT DEFAULT (datetime('now')),
        started_at TEXT,
        completed_at TEXT
      ))");
}

JobQueue::~JobQueue() = default;

SQLite::Database &JobQueue::db() const
{
    // After stopWorker resets the connection, every query and update throws here instead of
    // running.
    if (!m_db)
        throw std::runtime_error("The job database is closed");
    return *m_db;
}

qint64 JobQueue::enqueue(const QString &type, const QString &idea, const Json &params)
{
    SQLite::Statement insert(db(), "INSERT INTO jobs (type, idea, params) VALUES (?, ?, ?)");
    insert.bind(1, sstr(type));
    insert.bind(2, sstr(idea));
    // Params are stored as JSON text; retryJob and the worker parse it back.
    insert.bind(3, params.dump());
    insert.exec();
    // The row id of the insert just made on this connection, returned to the caller and carried by
    // the event.
    const qint64 id = db().getLastInsertRowid();
    log(QStringLiteral("Enqueued job #%1: type=%2 idea=%3").arg(id).arg(type, idea));
    // Listeners hear of the job only after its row exists, then the Qt signal follows.
    _notify(Json{{"event", "enqueued"}, {"job_id", id}, {"type", sstr(type)}, {"idea", sstr(idea)}});
    emit jobChanged(id, QStringLiteral("enqueued"));
    return id;
}

std::optional<Json> JobQueue::getJob(qint64 id) const
{
    SQLite::Statement query(db(), "SELECT * FROM jobs WHERE id = ?");
    query.bind(1, static_cast<int64_t>(id));
    if (!query.executeStep())
        return std::nullopt;
    return rowToJson(query);
}

Json JobQueue::getJobs() const
{
    SQLite::Statement query(db(), "SELECT * FROM jobs ORDER BY id DESC LIMIT ?");
    query.bind(1, 50);
    Json jobs = Json::array();
    while (query.executeStep())
        jobs.push_back(rowToJson(query));
    return jobs;
}

std::optional<Json> JobQueue::_nextQueuedJob() const
{
    // The lowest id among queued rows, so jobs run in the order they were enqueued.
    SQLite::Statement query(db(), "SELECT * FROM jobs WHERE status = 'queued' ORDER BY id ASC LIMIT 1");
    if (!query.executeStep())
        return std::nullopt;
    return rowToJson(query);
}

qint64 JobQueue::retryJob(qint64 id)
{
    const std::optional<Json> job = getJob(id);
    if (!job)
        throw ArgumentFailure(QStringLiteral("Job %1 not found").arg(id));
    // A missing or non-string status becomes empty and so fails the check below.
    const std::string status = (*job)["status"].is_string() ? (*job)["status"].get<std::string>() : "";
    if (status != "failed")
        throw StateFailure(QStringLiteral("Job %1 is not failed (status=%2)").arg(id).arg(qstr(status)));
    // A NULL params column or one holding JSON null gives an empty object; text that does not
    // parse throws.
    Json params = Json::object();
    if ((*job)["params"].is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString((*job)["params"].get<std::string>()));
        if (!decoded)
            throw std::runtime_error("The job's params are not JSON");
        if (!decoded->is_null())
            params = std::move(*decoded);
    }
    // Retry adds a new queued row with the same type, idea and params and returns its id; the
    // failed row is left as it is.
    return enqueue(qstr((*job)["type"].get<std::string>()), qstr((*job)["idea"].get<std::string>()), params);
}

void JobQueue::_markRunning(qint64 id)
{
    // Sets the state whatever it was before; the worker calls this before dispatching.
    SQLite::Statement update(db(), "UPDATE jobs SET status = 'running', started_at = datetime('now') WHERE id = ?");
    update.bind(1, static_cast<int64_t>(id));
    update.exec();
    _notify(Json{{"event", "running"}, {"job_id", id}});
    emit jobChanged(id, QStringLiteral("running"));
}

void JobQueue::_markDone(qint64 id, const Json &result)
{
    SQLite::Statement update(
        db(), "UPDATE jobs SET status = 'done', result = ?, completed_at = datetime('now') WHERE id = ?");
    // The result is stored as JSON text while the event carries the object itself.
    update.bind(1, result.dump());
    update.bind(2, static_cast<int64_t>(id));
    update.exec();
    log(QStringLiteral("Job #%1 completed").arg(id));
    _notify(Json{{"event", "done"}, {"job_id", id}, {"result", result}});
    emit jobChanged(id, QStringLiteral("done"));
}

void JobQueue::_markFailed(qint64 id, const QString &error)
{
    SQLite::Statement update(
        db(), "UPDATE jobs SET status = 'failed', error = ?, completed_at = datetime('now') WHERE id = ?");
    update.bind(1, sstr(error));
    update.bind(2, static_cast<int64_t>(id));
    update.exec();
    log(QStringLiteral("Job #%1 failed: ").arg(id) + error);
    _notify(Json{{"event", "failed"}, {"job_id", id}, {"error", sstr(error)}});
    emit jobChanged(id, QStringLiteral("failed"));
}

// A row still "running" when the worker starts belongs to a server that died mid-job; nothing
// would ever pick it up again, so it is shown as failed and can be retried.
void JobQueue::_failInterruptedJobs()
{
    SQLite::Statement update(
        db(), "UPDATE jobs SET status = 'failed', error = ?, completed_at = datetime('now') WHERE status = 'running'");
    // The error text is the fixed kInterruptedError, and exec returns how many rows changed, so
    // nothing is logged when none were running.
    update.bind(1, kInterruptedError);
    const int count = update.exec();
    if (count > 0)
        log(QStringLiteral("Marked %1 interrupted job(s) as failed").arg(count));
}

int JobQueue::addListener(Listener listener)
{
    // Ids start at 1 and rise by one per call; removeListener takes them back by id.
    const int id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void JobQueue::removeListener(int id)
{
    // An unknown id removes nothing.
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

void JobQueue::_notify(const Json &event)
{
    // A listener may add or remove listeners while it runs: call a snapshot, skipping removed ones.
    const auto snapshot = m_listeners;
    for (const auto &[listenerId, listener] : snapshot) {
        // A named copy: clang before 16 cannot capture a structured binding.
        const int id = listenerId;
        // A listener removed by an earlier one during this event is skipped; one added during it
        // is not in the snapshot and waits for the next event.
        const bool stillListening =
            std::any_of(m_listeners.begin(), m_listeners.end(), [id](const auto &entry) { return entry.first == id; });
        if (!stillListening)
            continue;
        // Only std::exception is caught; it is logged and the remaining listeners still run.
        try {
            listener(event);
        } catch (const std::exception &e) {
            log(QStringLiteral("Listener error: ") + QString::fromUtf8(e.what()));
        }
    }
}

} // namespace murvel
