// The sequence-numbered ledger and the legacy change log.
#include "common/sql_rows.h"
#include "sync_ledger.h"
#include "sync_ledger_rows.h"
#include "sync_files.h"
#include "sync_time.h"
#include "versions.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>

#include <limits>

namespace murvel::sync {
namespace {

// What one push carries at most.
constexpr std::size_t kUnsyncedBatch = 500;

// Actions that take a draft out of the library (the SQL below lists the same three).
bool removesDraft(const QString &action)
{
    // The comparison is exact and case-sensitive, so an action such as "Delete" is treated as an
    // ordinary change and not as a removal.
    return action == QLatin1String("delete") || action == QLatin1String("trash") || action == QLatin1String("archive");
}

// Runs a query over ledger or change rows and keeps those not yet marked for the device.
Json rowsNotSyncedTo(SQLite::Statement &query, const char *idColumn, const std::string &deviceId,
                     std::size_t limit)
{
    Json rows = Json::array();
    // The limit counts only the rows that are kept. Rows already marked for the device are skipped
    // without using it up, so filling the batch may mean stepping through many more rows than the
    // limit.
    while (rows.size() < limit && query.executeStep()) {
        const qint64 id = query.getColumn(idColumn).getInt64();
        // A synced_to value that is not a JSON object throws here, and the rows gathered so far
        // are lost with the exception.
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
    // The row records the relaying origin device when one is given, else this server's own id. No
    // seq is supplied, so the table assigns it on insert.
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
    // This is the rowid SQLite gave the insert just made on this connection. It is read straight
    // after the insert so that no other insert on the connection comes between the two.
    return db().getLastInsertRowid();
}

Json SyncLedger::getLedgerAfter(qint64 after, qint64 limit)
{
    // This is for paging: pass the last seq already seen. For example, after=40 with limit=100
    // returns entries with seq 41 upward, in ascending order, at most 100 of them.
    return selectRows(db(), "SELECT * FROM sync_ledger WHERE seq > ? ORDER BY seq ASC LIMIT ?",
                      Json::array({after, limit}));
}

qint64 SyncLedger::maxSeq()
{
    const Json max = selectRow(db(), "SELECT MAX(seq) as m FROM sync_ledger")->at("m");
    // MAX over an empty table is NULL, which is read as 0. A reader who then calls
    // getLedgerAfter(0, …) therefore sees every entry.
    return max.is_null() ? 0 : max.get<qint64>();
}

Json SyncLedger::getUnsyncedFor(const QString &deviceId)
{
    const std::string device = sstr(deviceId);
    const auto cursorRow =
        selectRow(db(), "SELECT seq FROM sync_push_cursors WHERE device_id = ?", Json::array({device}));
    // With no cursor row for the device, the scan starts from the very first entry.
    const qint64 cursor = cursorRow ? cursorRow->at("seq").get<qint64>() : 0;
    SQLite::Statement query(db(), "SELECT * FROM sync_ledger WHERE seq > ? ORDER BY seq ASC");
    bindValue(query, 1, cursor);
    Json rows = Json::array();
    qint64 heldThrough = cursor; // every entry up to here is marked for the device
    // The scan stops once kUnsyncedBatch unmarked rows are collected. Marked rows are stepped over
    // without counting toward the batch.
    while (rows.size() < kUnsyncedBatch && query.executeStep()) {
        const qint64 seq = query.getColumn("seq").getInt64();
        if (!decodeSyncedTo(query, "synced_to", seq).contains(device))
            rows.push_back(rowToMap(query));
        else if (rows.empty())
            heldThrough = seq;
    }
    // This ends the read before the cursor row is written below.
    query.reset();
    // The cursor is written only when it actually moved, so a call that skips no leading marked
    // rows makes no write.
    if (heldThrough > cursor)
        execute(db(), "INSERT OR REPLACE INTO sync_push_cursors (device_id, seq) VALUES (?, ?)",
                Json::array({device, heldThrough}));
    return rows;
}

void SyncLedger::markLedgerBatchSyncedTo(const QList<qint64> &seqs, const QString &deviceId)
{
    const std::string now = sstr(nowIso());
    const std::string device = sstr(deviceId);
    SQLite::Statement read(db(), "SELECT seq, synced_to FROM sync_ledger WHERE seq = ?");
    SQLite::Statement write(db(), "UPDATE sync_ledger SET synced_to = ? WHERE seq = ?");
    // Each seq is read and rewritten on its own. Marks already stored for other devices are kept,
    // and this device's time is added or refreshed. A seq with no ledger row is skipped.
    for (const qint64 seq : seqs) {
        read.reset();
        bindValue(read, 1, seq);
        if (!read.executeStep())
            continue;
        Json marks = decodeSyncedTo(read, "synced_to", seq);
        // The read is reset before the update so it no longer holds the row that is about to be
        // written.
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

Json SyncLedger::getLatestLedgerEntries(const QString &entityType, const QString &entityId, qint64 limit)
{
    // Entries come newest first, at most limit of them; removedVersion walks them in this order.
    return selectRows(db(),
                      "SELECT * FROM sync_ledger WHERE entity_type = ? AND entity_id = ? "
                      "ORDER BY seq DESC LIMIT ?",
                      Json::array({sstr(entityType), sstr(entityId), limit}));
}

// A removal that reaches a server where the draft is already gone is passed on too, and it may
// name an older version than the removal that took the draft away here: of the recent removals,
// the one whose version was built on the others' is the one that counts.
QString SyncLedger::removedVersion(const QString &entityType, const QString &entityId)
{
    // Only the 200 newest entries for the entity are weighed here. Removals older than that are
    // reached only by the fallback query below.
    constexpr qint64 kHistory = 200;
    VersionBases basesOf;
    QStringList removedBases; // newest first
    for (const Json &entry : getLatestLedgerEntries(entityType, entityId, kHistory)) {
        const Json metadata = parseMetadata(entry.value("metadata", Json()));
        const QString base = textOr(metadata, kBaseHash);
        const QString action = textOr(entry, "action");
        if (removesDraft(action)) {
            // The newest removal naming no version (an older peer's) leaves none, as before.
            if (removedBases.isEmpty() && base.isEmpty())
                return QString();
            // Each distinct version named by a removal is kept once, in newest-first order. A
            // removal with no version that is not the newest one is passed over.
            if (!base.isEmpty() && !removedBases.contains(base))
                removedBases.append(base);
        } else if (const auto content = textMember(metadata, "content"); content && !base.isEmpty()) {
            // Entries that carry content map that content's version to the version it was based
            // on. This builds the map that builtOn consults.
            basesOf.insert(textVersion(*content), base);
        }
    }
    if (!removedBases.isEmpty()) {
        QString removed = removedBases.first();
        // The pick starts at the newest removal's version. Going through the removals newest
        // first, any other version for which builtOn holds against the current pick replaces it.
        for (const QString &other : std::as_const(removedBases))
            if (builtOn(basesOf, other, removed))
                removed = other;
        return removed;
    }
    // This is reached only when none of the 200 newest entries is a removal, since any removal
    // there either returns early or adds a version. The newest removal of all then supplies the
    // version, and if there is no removal the result is empty text.
    const auto row = selectRow(db(),
                               "SELECT metadata FROM sync_ledger WHERE entity_type = ? AND entity_id = ? "
                               "AND action IN ('delete', 'trash', 'archive') ORDER BY seq DESC LIMIT 1",
                               Json::array({sstr(entityType), sstr(entityId)}));
    return row ? textOr(parseMetadata(row->at("metadata")), kBaseHash) : QString();
}

std::optional<QString> SyncLedger::recordedVersion(const QString &entityType, const QString &entityId, bool legacyLog)
{
    // legacyLog reads the changes table ordered by id; otherwise the ledger is read ordered by
    // seq. Only the newest entry is consulted.
    const char *sql = legacyLog ? "SELECT action, metadata FROM changes WHERE entity_type = ? AND entity_id = ? "
                                  "ORDER BY id DESC LIMIT 1"
                                : "SELECT action, metadata FROM sync_ledger WHERE entity_type = ? AND entity_id = ? "
                                  "ORDER BY seq DESC LIMIT 1";
    const auto row = selectRow(db(), sql, Json::array({sstr(entityType), sstr(entityId)}));
    // With no entry at all the result is nullopt, while a newest entry that removes the draft
    // gives empty text. This lets a caller tell "unknown" apart from "removed".
    if (!row)
        return std::nullopt;
    const QString action = textOr(*row, "action");
    if (removesDraft(action))
        return QString();
    const auto content = textMember(parseMetadata(row->at("metadata")), "content");
    // The newest entry carrying no text content also gives nullopt rather than a version.
    if (!content)
        return std::nullopt;
    return textVersion(*content);
}

bool SyncLedger::originSeen(const QString &deviceId, qint64 originSeq)
{
    return selectRow(db(), "SELECT 1 FROM sync_origins WHERE device_id = ? AND origin_seq = ?",
                     Json::array({sstr(deviceId), originSeq}))
        .has_value();
}

void SyncLedger::markOriginSeen(const QString &deviceId, qint64 originSeq)
{
    // INSERT OR IGNORE drops an insert that breaks a table constraint instead of failing, so a
    // repeated mark does not raise an error.
    execute(db(), "INSERT OR IGNORE INTO sync_origins (device_id, origin_seq) VALUES (?, ?)",
            Json::array({sstr(deviceId), originSeq}));
}

Json SyncLedger::getChangesSince(const std::optional<QString> &since,
                                 const std::optional<QString> &forDeviceId)
{
    // Timestamps are compared as text, which only orders correctly when both sides share one
    // width. That is why since is first brought to the fixed-width form.
    SQLite::Statement query(db(), since ? "SELECT * FROM changes WHERE timestamp > ? ORDER BY id ASC"
                                        : "SELECT * FROM changes ORDER BY id ASC");
    if (since)
        bindValue(query, 1, sstr(fixedWidthTimestamp(*since))); // an older peer's shorter form
    if (!forDeviceId)
        return allRows(query);
    // Given a device, the rows already marked for it are left out, and no limit applies to the
    // result.
    return rowsNotSyncedTo(query, "id", sstr(*forDeviceId), std::numeric_limits<std::size_t>::max());
}

void SyncLedger::insertChange(const QString &action, const QString &entityType,
                              const QString &entityId, const Json &metadata)
{
    // No synced_to is written here, and data_hash is always stored as NULL.
    execute(db(),
            "INSERT INTO changes (device_id, timestamp, action, entity_type, entity_id, data_hash, "
            "metadata) VALUES (?, ?, ?, ?, ?, ?, ?)",
            Json::array({sstr(_deviceId), sstr(nowIso()), sstr(action), sstr(entityType),
                         sstr(entityId), nullptr, jsonText(metadata)}));
}

void SyncLedger::insertReceivedChange(const QString &action, const QString &entityType, const QString &entityId,
                                      const Json &metadata, const QString &originDevice, const QString &senderId)
{
    const std::string now = sstr(nowIso());
    // The received change starts out marked as held by both its sender and its origin device.
    // getChangesSince for either of them therefore leaves it out, and the change is not sent back.
    Json heldBy = Json::object();
    heldBy[sstr(senderId)] = now;
    heldBy[sstr(originDevice)] = now;
    execute(db(),
            "INSERT INTO changes (device_id, timestamp, action, entity_type, entity_id, data_hash, "
            "metadata, synced_to) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            Json::array({sstr(originDevice), now, sstr(action), sstr(entityType), sstr(entityId), nullptr,
                         jsonText(metadata), jsonText(heldBy)}));
}

qint64 SyncLedger::changeCount()
{
    return selectRow(db(), "SELECT COUNT(*) FROM changes")->front().get<qint64>();
}

} // namespace murvel::sync
