#pragma once
#include "common/json.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace SQLite {
class Database;
}

namespace murvel::sync {

struct DeadLetterEntry
{
    qint64 id = 0;
    QString deviceId;
    QString entityType;
    QString entityId;
    QString action;
    QString metadata; // "{}" when NULL
    QString error;
    qint64 retryCount = 0;
    QString nextRetryAt;
    QString createdAt;
    QString status;

    Json toJson() const;
};

// Failed pulls and pushes kept in "sync_ledger.db" (own connection, WAL) and retried on a
// backoff until they succeed or become permanent failures the user retries or dismisses.
class DeadLetterQueue
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Opens its own connection and creates the table and indexes. Throws.
    explicit DeadLetterQueue(const QString &ledgerPath, Clock clock = {});
    ~DeadLetterQueue();

    qint64 enqueue(const QString &action, const QString &deviceId, const QString &entityId,
                   const QString &entityType, const QString &error, const Json &payload);
    QList<DeadLetterEntry> getRetryable();
    void markRetrying(qint64 id);
    void setError(qint64 id, const QString &error);
    void remove(qint64 id);
    Json getCounts();
    qint64 total();
    QList<DeadLetterEntry> getPermanentFailures();
    void retry(qint64 id);
    void dismiss(qint64 id);

private:
    std::chrono::system_clock::time_point now() const;

    std::unique_ptr<SQLite::Database> _db;
    Clock _clock;
};

} // namespace murvel::sync
