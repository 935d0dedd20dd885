/*
 * Keeps changes that failed to apply in a SQLite table of the ledger database so they can be
 * retried later, with delays that double until the eighth attempt marks them a permanent failure.
 * enqueue writes a pending row that comes due after kFirstRetryDelay. getRetryable lists the rows
 * now due, markRetrying counts one attempt and schedules the next, setError replaces the stored
 * error, and remove drops a row of any status. Permanent failures stay until the user resets them
 * with retry or deletes them with dismiss. Every stored time comes from the one clock given to the
 * constructor.
 */
#include "dead_letter_queue.h"

#include "common/console.h"
#include "common/sql_rows.h"
#include "sync_time.h"

#include <SQLiteCpp/Database.h>

namespace murvel::sync {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// Seconds from a failure to its first retry: enqueue uses it as is, and backoffSeconds doubles it
// once per attempt.
constexpr qint64 kFirstRetryDelay = 30;
// Cap on the delay. Seven doublings give 3840 s, which is cut to 3600, so attempt 7, the last one
// scheduled, waits an hour.
constexpr qint64 kMaxRetryDelay = 3600;
// Delay after the user resets a permanent failure, so the entry comes due almost at once.
constexpr qint64 kUserRetryDelay = 5;
// The eighth attempt is the last one.
constexpr qint64 kPermanentAfter = 8;

// Each statement uses IF NOT EXISTS, so the constructor can run them every time it opens an
// existing ledger file. The status index matches getRetryable's filter and order.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS dead_letter_queue ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " device_id TEXT NOT NULL,"
    " entity_type TEXT NOT NULL,"
    " entity_id TEXT NOT NULL,"
    " action TEXT NOT NULL,"
    " metadata TEXT DEFAULT '{}',"
    " error TEXT DEFAULT '',"
    " retry_count INTEGER NOT NULL DEFAULT 0,"
    " next_retry_at TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " last_retry_at TEXT,"
    " status TEXT NOT NULL DEFAULT 'pending'"
    " CHECK(status IN ('pending', 'retrying', 'permanent_failure')))",

    "CREATE INDEX IF NOT EXISTS idx_dlq_status ON dead_letter_queue (status, next_retry_at)",
    "CREATE INDEX IF NOT EXISTS idx_dlq_entity ON dead_letter_queue (entity_type, entity_id)",
};

// 60 s after the first failed retry, doubling up to an hour.
qint64 backoffSeconds(qint64 attempt)
{
    // Trace: attempt 1 gives 60, attempt 3 gives 240, attempt 6 gives 1920. Doubling stops once
    // the cap is reached, so a large attempt count cannot overflow.
    qint64 delay = kFirstRetryDelay;
    for (qint64 i = 0; i < attempt && delay < kMaxRetryDelay; ++i)
        delay *= 2;
    return std::min(delay, kMaxRetryDelay);
}

// "2026-03-01 09:15:02.120Z", the form the console shows scheduled times in.
QString consoleTime(TimePoint time)
{
    // Floored to whole milliseconds before formatting in UTC.
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + QLatin1Char('Z');
}

QString textColumn(const Json &row, const char *key)
{
    return jsonString(row, key);
}

// Maps one row as selectRows returns it. The metadata stays the stored JSON text, with "{}" passed
// to jsonString as its fallback.
DeadLetterEntry entryFromRow(const Json &row)
{
    DeadLetterEntry entry;
    entry.id = row["id"].get<qint64>();
    entry.deviceId = textColumn(row, "device_id");
    entry.entityType = textColumn(row, "entity_type");
    entry.entityId = textColumn(row, "entity_id");
    entry.action = textColumn(row, "action");
    entry.metadata = jsonString(row, "metadata", QStringLiteral("{}"));
    entry.error = textColumn(row, "error");
    entry.retryCount = row["retry_count"].get<qint64>();
    entry.nextRetryAt = textColumn(row, "next_retry_at");
    entry.createdAt = textColumn(row, "created_at");
    entry.status = textColumn(row, "status");
    return entry;
}

QList<DeadLetterEntry> entriesFromRows(const Json &rows)
{
    QList<DeadLetterEntry> entries;
    entries.reserve(qsizetype(rows.size()));
    for (const Json &row : rows)
        entries.append(entryFromRow(row));
    return entries;
}

} // namespace

// The metadata goes out as the stored text, not as a nested object.
Json DeadLetterEntry::toJson() const
{
    return {
        {"id", id},
        {"device_id", sstr(deviceId)},
        {"entity_type", sstr(entityType)},
        {"entity_id", sstr(entityId)},
        {"action", sstr(action)},
        {"metadata", sstr(metadata)},
        {"error", sstr(error)},
        {"retry_count", retryCount},
        {"next_retry_at", sstr(nextRetryAt)},
        {"created_at", sstr(createdAt)},
        {"status", sstr(status)},
    };
}

// Without a clock the system clock is used. Because every due time and stamp goes through now(), a
// clock that is given decides all of them.
DeadLetterQueue::DeadLetterQueue(const QString &ledgerPath, Clock clock)
    : _db(std::make_unique<SQLite::Database>(ledgerPath.toStdString(),
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)),
      _clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
    _db->exec("PRAGMA journal_mode=WAL");
    for (const char *statement : kSchema)
        _db->exec(statement);
}

DeadLetterQueue::~DeadLetterQueue() = default;

std::chrono::system_clock::time_point DeadLetterQueue::now() const
{
    return _clock();
}

qint64 DeadLetterQueue::enqueue(const QString &action, const QString &deviceId,
                                const QString &entityId, const QString &entityType,
                                const QString &error, const Json &payload)
{
    // One instant serves both stamps, so created_at and the first due time are exactly
    // kFirstRetryDelay apart.
    const TimePoint at = now();
    const Json row = {
        {"device_id", sstr(deviceId)},
        {"entity_type", sstr(entityType)},
        {"entity_id", sstr(entityId)},
        {"action", sstr(action)},
        {"metadata", jsonBytes(payload).toStdString()},
        {"error", sstr(error)},
        {"retry_count", 0},
        {"next_retry_at", sstr(isoTimestamp(at + seconds(kFirstRetryDelay)))},
        {"created_at", sstr(isoTimestamp(at))},
        {"status", "pending"},
    };
    insertRow(*_db, "dead_letter_queue", row);
    const qint64 id = _db->getLastInsertRowid();
    consoleLine(QStringLiteral("[DLQ] Enqueued failed %1 on %2:%3 (error: %4, id: %5)")
                    .arg(action, entityType, entityId, error, QString::number(id)));
    return id;
}

QList<DeadLetterEntry> DeadLetterQueue::getRetryable()
{
    // next_retry_at is compared as text with isoTimestamp(now()), so both must share that form for
    // "due" to mean earlier in time. Rows due at the same time come out in id order.
    return entriesFromRows(selectRows(
        *_db,
        "SELECT * FROM dead_letter_queue WHERE status IN ('pending', 'retrying') "
        "AND next_retry_at <= ? ORDER BY next_retry_at ASC, id ASC",
        Json::array({sstr(isoTimestamp(now()))})));
}

void DeadLetterQueue::markRetrying(qint64 id)
{
    const auto row = selectRow(*_db, "SELECT retry_count FROM dead_letter_queue WHERE id = ?",
                               Json::array({id}));
    // An id whose row is already gone, removed or dismissed, is left alone.
    if (!row)
        return;
    const qint64 attempt = row->at("retry_count").get<qint64>() + 1;
    const TimePoint at = now();
    const std::string atText = sstr(isoTimestamp(at));
    // retry_count holds the attempts counted so far. On the eighth call the row becomes a
    // permanent failure without a new next_retry_at, and it no longer matches getRetryable.
    if (attempt >= kPermanentAfter) {
        execute(*_db,
                "UPDATE dead_letter_queue SET status = 'permanent_failure', retry_count = ?, "
                "last_retry_at = ? WHERE id = ?",
                Json::array({attempt, atText, id}));
        consoleLine(QStringLiteral("[DLQ] Entry %1 moved to permanent failure after %2 retries")
                        .arg(id)
                        .arg(attempt));
        return;
    }
    // Example: on the second call attempt is 2, so the entry is due again 120 s from now.
    const TimePoint next = at + seconds(backoffSeconds(attempt));
    execute(*_db,
            "UPDATE dead_letter_queue SET status = 'retrying', retry_count = ?, next_retry_at = ?, "
            "last_retry_at = ? WHERE id = ?",
            Json::array({attempt, sstr(isoTimestamp(next)), atText, id}));
    consoleLine(QStringLiteral("[DLQ] Entry %1 retry %2 scheduled for %3")
                    .arg(id)
                    .arg(attempt)
                    .arg(consoleTime(next)));
}

void DeadLetterQueue::setError(qint64 id, const QString &error)
{
    execute(*_db, "UPDATE dead_letter_queue SET error = ? WHERE id = ?",
            Json::array({sstr(error), id}));
}

void DeadLetterQueue::remove(qint64 id)
{
    execute(*_db, "DELETE FROM dead_letter_queue WHERE id = ?", Json::array({id}));
}

Json DeadLetterQueue::getCounts()
{
    // Every key starts at zero, so the result always has all four, even when the table is empty.
    Json counts = {{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 0}};
    const Json rows = selectRows(
        *_db, "SELECT status, COUNT(*) as cnt FROM dead_letter_queue GROUP BY status");
    qint64 total = 0;
    for (const Json &row : rows) {
        const std::string status = row["status"].get<std::string>();
        const qint64 count = row["cnt"].get<qint64>();
        // Only the three known statuses count toward the total.
        if (status == "total" || !counts.contains(status))
            continue;
        counts[status] = count;
        total += count;
    }
    counts["total"] = total;
    return counts;
}

qint64 DeadLetterQueue::total()
{
    return getCounts()["total"].get<qint64>();
}

QList<DeadLetterEntry> DeadLetterQueue::getPermanentFailures()
{
    return entriesFromRows(selectRows(*_db,
                                      "SELECT * FROM dead_letter_queue WHERE status = "
                                      "'permanent_failure' ORDER BY created_at DESC, id DESC"));
}

void DeadLetterQueue::retry(qint64 id)
{
    // Resets only a permanent failure: retry_count goes back to 0, which gives it the full eight
    // attempts again, and its old error is cleared.
    execute(*_db,
            "UPDATE dead_letter_queue SET status = 'pending', retry_count = 0, next_retry_at = ?, "
            "error = '' WHERE id = ? AND status = 'permanent_failure'",
            Json::array({sstr(isoTimestamp(now() + seconds(kUserRetryDelay))), id}));
    consoleLine(QStringLiteral("[DLQ] Entry %1 reset for retry by user").arg(id));
}

void DeadLetterQueue::dismiss(qint64 id)
{
    // Unlike remove, this leaves pending and retrying rows in place.
    execute(*_db, "DELETE FROM dead_letter_queue WHERE id = ? AND status = 'permanent_failure'",
            Json::array({id}));
    consoleLine(QStringLiteral("[DLQ] Entry %1 dismissed by user").arg(id));
}

} // namespace murvel::sync
