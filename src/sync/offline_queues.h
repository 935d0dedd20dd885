#pragma once
#include "common/json.h"
#include "sync_files.h"

#include <QString>

#include <optional>

namespace murvel::sync {

class SyncLedger;

// Captures posted by clients for later synchronisation, kept in memory in arrival order and in
// "murvelbox_offline_queue.json"; each sync cycle with peers moves them into the change log.
class OfflineCaptureQueue
{
public:
    explicit OfflineCaptureQueue(QString filePath);

    // Reads the file when it exists; a bad file prints why and keeps what was read.
    void load();
    // Adds "queued_at" and "device_id", saves, and writes a draft's content at once.
    qsizetype queueOfflineCapture(Json capture, const QString &deviceId, const SyncDirectories &dirs);
    // Moves every capture it can into the change log; failing ones stay for five attempts.
    int flush(SyncLedger &ledger, const SyncDirectories &dirs);

    const Json &captures() const { return m_queue; }
    qsizetype size() const { return qsizetype(m_queue.size()); }

private:
    void save();

    QString m_filePath;
    Json m_queue = Json::array();
};

// An edit saved while offline: the file changes at once, the ledger learns of it at the next
// ledger exchange.
void saveOfflineDraftEdit(SyncLedger &ledger, const SyncDirectories &dirs, const QString &action,
                          const QString &content, const QString &entityId, const std::optional<Json> &metadata);
// Enters the unflushed offline drafts into the ledger, oldest first. Returns how many.
int flushOfflineDrafts(SyncLedger &ledger, const SyncDirectories &dirs);

} // namespace murvel::sync
