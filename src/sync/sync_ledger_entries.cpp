// The sequence-numbered ledger and the legacy change log.
#include "common/sql_rows.h"
#include "sync_ledger.h"
#include "sync_ledger_rows.h"
#include "sync_time.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>

#include <limits>

namespace murvel::sync {
namespace {

// What one push carries at most.
constexpr std::size_t kUnsyncedBatch = 500;

// Runs a query over ledger or change rows and keeps those not yet marked for the device.
Json rowsNotSyncedTo(SQLite::Statement &query, const char *idColumn, const std::string &deviceId,
                     std::size_t limit)
{
    Json rows = Json::array();
    while (rows.size() < limit && query.executeStep()) {
        const qint64 id = query.getColumn(idColumn).getInt64();
        if (!decodeSyncedTo(query, "synced_to", id).contains(deviceId))
            rows.push_back(rowToMap(query));
    }
    return rows;
}

} // namespace

qint64 SyncLedger::recordSyncEntry(const QString &action, const QString &entityId,
                                   const QString &entityType, const Json &metadata,
                                   const LedgerEntryExtras &extras)
{
    const Json row = {
        {"device_id", sstr(extras.originDeviceId.value_or(_deviceId))},
        {"entity_type", sstr(entityType)},
        {"entity_id", sstr(entityId)},
        {"action", sstr(action)},
        {"timestamp", sstr(nowIso())},
        {"checksum", textOrNull(extras.checksum)},
        {"size_bytes", extras.sizeBytes ? Json(*extras.sizeBytes) : Json(nullptr)},
        {"metadata", jsonText(metadata)},
    };
    insertRow(db(), "sync_ledger", row);
    return db().getLastInsertRowid();
}

Json SyncLedger::getLedgerAfter(qint64 after, qint64 limit)
{
    return selectRows(db(), "SELECT * FROM sync_ledger WHERE seq > ? ORDER BY seq ASC LIMIT ?",
                      Json::array({after, limit}));
}

qint64 SyncLedger::maxSeq()
{
    const Json max = selectRow(db(), "SELECT MAX(seq) as m FROM sync_ledger")->at("m");
    return max.is_null() ? 0 : max.get<qint64>();
}

Json SyncLedger::getUnsyncedFor(const QString &deviceId)
{
    SQLite::Statement query(db(), "SELECT * FROM sync_ledger ORDER BY seq ASC");
    return rowsNotSyncedTo(query, "seq", sstr(deviceId), kUnsyncedBatch);
}

void SyncLedger::markLedgerBatchSyncedTo(const QList<qint64> &seqs, const QString &deviceId)
{
    const std::string now = sstr(nowIso());
    const std::string device = sstr(deviceId);
    SQLite::Statement read(db(), "SELECT seq, synced_to FROM sync_ledger WHERE seq = ?");
    SQLite::Statement write(db(), "UPDATE sync_ledger SET synced_to = ? WHERE seq = ?");
    for (const qint64 seq : seqs) {
        read.reset();
        bindValue(read, 1, seq);
        if (!read.executeStep())
            continue;
        Json marks = decodeSyncedTo(read, "synced_to", seq);
        read.reset();
        marks[device] = now;
        write.reset();
        bindValues(write, Json::array({jsonText(marks), seq}));
        write.exec();
    }
}

std::optional<Json> SyncLedger::getLatestLedgerEntry(const QString &entityType,
                                                     const QString &entityId)
{
    return selectRow(db(),
                     "SELECT * FROM sync_ledger WHERE entity_type = ? AND entity_id = ? "
                     "ORDER BY seq DESC LIMIT 1",
                     Json::array({sstr(entityType), sstr(entityId)}));
}

Json SyncLedger::getChangesSince(const std::optional<QString> &since,
                                 const std::optional<QString> &forDeviceId)
{
    SQLite::Statement query(db(), since ? "SELECT * FROM changes WHERE timestamp > ? ORDER BY id ASC"
                                        : "SELECT * FROM changes ORDER BY id ASC");
    if (since)
        bindValue(query, 1, sstr(*since));
    if (!forDeviceId)
        return allRows(query);
    return rowsNotSyncedTo(query, "id", sstr(*forDeviceId), std::numeric_limits<std::size_t>::max());
}

void SyncLedger::insertChange(const QString &action, const QString &entityType,
                              const QString &entityId, const Json &metadata)
{
    execute(db(),
            "INSERT INTO changes (device_id, timestamp, action, entity_type, entity_id, data_hash, "
            "metadata) VALUES (?, ?, ?, ?, ?, ?, ?)",
            Json::array({sstr(_deviceId), sstr(nowIso()), sstr(action), sstr(entityType),
                         sstr(entityId), nullptr, jsonText(metadata)}));
}

qint64 SyncLedger::changeCount()
{
    return selectRow(db(), "SELECT COUNT(*) FROM changes")->front().get<qint64>();
}

} // namespace murvel::sync
