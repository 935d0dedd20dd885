#pragma once
#include "common/json.h"
#include "sync_files.h"
#include "sync_peer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace murvel::sync {

class SyncHttpClient;
class SyncLedger;

// Turns remote changes into files of the local idea library, detects conflicts with local
// changes, resolves them (last writer wins) or flags them for the user, and records the outcome
// in the local ledger. Errors of one change propagate to the caller.
class ChangeApplier
{
public:
    // `conflictMode` is read at each conflict: "flag" keeps both versions for the user.
    ChangeApplier(SyncLedger &ledger, SyncHttpClient &http, SyncDirectories dirs,
                  std::function<QString()> conflictMode);

    // One pulled ledger entry from `peer`.
    QCoro::Task<void> applyLedgerEntry(Json entry, SyncPeer peer);
    // The legacy exchange's change rows; an error ends the batch.
    QCoro::Task<void> applyIncomingChanges(Json changes, SyncPeer peer);
    void applyDraftChange(const QString &action, const QString &entityId, const Json &metadata);
    QCoro::Task<void> applyMediaChange(QString action, QString entityId, Json metadata, SyncPeer peer);
    // The user's choice for a flagged conflict: "remote", "local", "merged" or any other word.
    void resolveConflict(qint64 conflictId, const QString &resolution,
                         const std::optional<QString> &mergedContent);

    const SyncDirectories &directories() const { return m_dirs; }

private:
    struct Side
    {
        QString device;
        QString timestamp;
        Json checksum;
        Json seq;
    };
    void resolveEditConflict(const QString &entityType, const QString &entityId, const Json &metadata,
                             const QString &remoteAction, const Side &local, const Side &remote,
                             const QString &peerId);
    void recordRemoteChange(const QString &action, const QString &entityId, const QString &entityType,
                            const Json &metadata, const Side &remote, const QString &peerId);
    void writeConflictCopy(const QString &entityType, const QString &copyName, const Json &metadata);
    QCoro::Task<bool> applyByType(const QString &entityType, const QString &action, const QString &entityId,
                                  const Json &metadata, const SyncPeer &peer, const char *unknownLine);

    SyncLedger &m_ledger;
    SyncHttpClient &m_http;
    SyncDirectories m_dirs;
    std::function<QString()> m_conflictMode;
};

// entity id + ".conflict." + device + "." + timestamp with every ":" as "-".
QString conflictCopyName(const QString &entityId, const QString &device, const QString &timestamp);

} // namespace murvel::sync
