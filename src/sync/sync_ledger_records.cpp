// Sync conflicts and drafts saved while offline.
#include "common/sql_rows.h"
#include "sync_ledger.h"
#include "sync_ledger_rows.h"
#include "sync_time.h"

#include <SQLiteCpp/Database.h>

namespace murvel::sync {

qint64 SyncLedger::recordConflict(const ConflictRecord &conflict)
{
    const Json row = {
        {"entity_type", sstr(conflict.entityType)},
        {"entity_id", sstr(conflict.entityId)},
        {"local_seq", conflict.localSeq},
        {"remote_seq", conflict.remoteSeq},
        {"local_device", sstr(conflict.localDevice)},
        {"remote_device", sstr(conflict.remoteDevice)},
        {"local_timestamp", sstr(conflict.localTimestamp)},
        {"remote_timestamp", sstr(conflict.remoteTimestamp)},
        {"local_checksum", conflict.localChecksum},
        {"remote_checksum", conflict.remoteChecksum},
        {"conflict_file", sstr(conflict.conflictFile)},
    };
    insertRow(db(), "sync_conflicts", row);
    // The new conflict's id is returned; resolveConflict takes this id.
    return db().getLastInsertRowid();
}

void SyncLedger::resolveConflict(qint64 id, const QString &resolution)
{
    // Any earlier resolution is overwritten, and resolved_at is set to now. An unknown id changes
    // no row and raises no error.
    execute(db(), "UPDATE sync_conflicts SET resolution = ?, resolved_at = ? WHERE id = ?",
            Json::array({sstr(resolution), sstr(nowIso()), id}));
}

Json SyncLedger::getUnresolvedConflicts()
{
    // created_at has whole seconds; the id keeps conflicts of the same second newest first too.
    return selectRows(db(), "SELECT * FROM sync_conflicts WHERE resolution = 'unresolved' "
                            "ORDER BY created_at DESC, id DESC");
}

Json SyncLedger::getConflicts()
{
    return selectRows(db(), "SELECT * FROM sync_conflicts ORDER BY created_at DESC, id DESC");
}

qint64 SyncLedger::saveOfflineDraft(const QString &action, const std::optional<QString> &content,
                                    const QString &entityId, const std::optional<Json> &metadata)
{
    // The entity type is always "draft". Absent metadata is stored as the text "{}" and absent
    // content as NULL. The flushed column is not set here.
    const Json row = {
        {"entity_type", "draft"},
        {"entity_id", sstr(entityId)},
        {"action", sstr(action)},
        {"content", textOrNull(content)},
        {"metadata", metadata ? jsonText(*metadata) : std::string("{}")},
        {"created_at", sstr(nowIso())},
    };
    insertRow(db(), "offline_drafts", row);
    return db().getLastInsertRowid();
}

Json SyncLedger::getUnflushedOfflineDrafts()
{
    // Edits are replayed in the order they were made, also when two share a timestamp.
    return selectRows(db(), "SELECT * FROM offline_drafts WHERE flushed = 0 "
                            "ORDER BY created_at ASC, id ASC");
}

qint64 SyncLedger::unflushedDraftCount()
{
    // COUNT(*) always returns one row, which holds 0 when nothing matches.
    const Json count =
        selectRow(db(), "SELECT COUNT(*) as cnt FROM offline_drafts WHERE flushed = 0")->at("cnt");
    return count.is_null() ? 0 : count.get<qint64>();
}

void SyncLedger::markOfflineDraftFlushed(qint64 id)
{
    // Drafts are marked rather than deleted, so flushed rows stay in offline_drafts, and only the
    // unflushed count shrinks.
    execute(db(), "UPDATE offline_drafts SET flushed = 1 WHERE id = ?", Json::array({id}));
}

} // namespace murvel::sync
