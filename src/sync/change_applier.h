#pragma once
#include "common/json.h"
#include "copy_names.h"
#include "sync_files.h"
#include "sync_peer.h"
#include "versions.h"

#include <QCoro/QCoroTask>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace murvel::sync {

class SyncHttpClient;
class SyncLedger;

// Turns remote changes into files of the local idea library, detects conflicts with local
// changes, resolves them (last writer wins) or flags them for the user, and records the outcome
// in the local ledger. Entries that name the version they replaced ("base_hash") are decided by
// ancestry: a change built on what we hold is applied, the same text is nothing, and only a
// change built on another version is a conflict. Entries of older peers follow the recording
// times. Each origin change is taken in once, also when two routes bring it at the same time (a
// pull from one peer while another pushes it). Errors of one change propagate to the caller.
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
    // The outcome is recorded as an ordinary change that peers fast-forward to.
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
    // One received change, its metadata already carrying its origin.
    struct Incoming
    {
        QString entityType;
        QString entityId;
        QString action;
        Json metadata;
        Side remote;
    };
    enum class Step { nothing, apply, conflict };
    // How the two versions of a conflict are kept; the file work differs for drafts and recordings.
    struct ConflictFiles
    {
        std::function<QString(const Side &owner)> copyName;
        std::function<void(const QString &copy)> keepRemoteAsCopy;
        std::function<bool(const QString &copy)> keepLocalAsCopy; // false: there is no local version
        std::function<void()> takeRemote;
        std::function<Json(const QString &copy)> copyContent; // what the copy's own entry carries
    };

    QCoro::Task<void> applyByTime(Incoming in, SyncPeer peer);
    QCoro::Task<void> applyByAncestry(Incoming in, SyncPeer peer);
    QCoro::Task<void> applyAndRecord(Incoming in, SyncPeer peer);
    Step draftStep(const Incoming &in) const;
    Step mediaStep(const Incoming &in) const;
    bool supersededHere(const Incoming &in, const QString &version, const QString &local) const;
    static QString versionMadeBy(const QString &entityType, const QString &entityId, const Json &metadata);
    Side localSide(const QString &entityType, const QString &entityId);
    // The version of the entity we hold ("" when none).
    QString heldVersion(const QString &entityType, const QString &entityId) const;
    void keepEditAgainstRemoval(const Incoming &in);
    // Our unresolved conflicts on the entity.
    Json openConflicts(const Incoming &in) const;
    // A resolution made on another server settles our conflicts on the same entity.
    void adoptResolution(const Incoming &in);
    // True when the remote change won and was recorded.
    bool resolveEditConflict(const QString &entityType, const QString &entityId, const Json &metadata,
                             const QString &remoteAction, const Side &local, const Side &remote,
                             const QString &peerId, const ConflictFiles &files);
    ConflictFiles draftConflictFiles(const QString &entityType, const QString &entityId, const Json &metadata);
    ConflictFiles mediaConflictFiles(const QString &relativePath, const QString &staged) const;
    // A recording changed on both sides: the remote version is fetched first (nothing changes
    // when it cannot be), then kept like a draft's. True when the remote change won and was recorded.
    QCoro::Task<bool> resolveMediaConflict(Incoming in, SyncPeer peer);
    // A complete file of the version, staged in the data folder: received earlier, or fetched now.
    QCoro::Task<QString> fetchMediaVersion(SyncPeer peer, QString path, QString version, qint64 expectedSize);
    QString mediaFile(const QString &relativePath) const;
    // The file of a draft or a recording; throws when the id would leave its folder.
    QString entityFile(const QString &entityType, const QString &entityId) const;
    // Removes a conflict copy whose version is decided, recording the delete for peers.
    void removeCopy(const QString &entityType, const QString &copy);
    void recordCopy(const QString &entityType, const QString &copyName, const QString &entityId,
                    const Json &extra, const ConflictFiles &files);
    void recordRemoteChange(const QString &action, const QString &entityId, const QString &entityType,
                            const Json &metadata, const Side &remote, const QString &peerId);
    void writeConflictCopy(const QString &entityType, const QString &copyName, const Json &metadata);
    QCoro::Task<bool> applyByType(const QString &entityType, const QString &action, const QString &entityId,
                                  const Json &metadata, const SyncPeer &peer, const char *unknownLine);

    SyncLedger &m_ledger;
    SyncHttpClient &m_http;
    SyncDirectories m_dirs;
    std::function<QString()> m_conflictMode;
    // Origin changes (device, sequence) being applied now, between their check and their mark.
    QSet<QPair<QString, qint64>> m_applying;
};

// A media entry from a sender we have no address for: its file cannot be fetched, only sent to us.
class MediaSenderUnreachable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The file a media entry's metadata names for `relativePath` with its version ("path", "size",
// "version"); nothing when it names none (entries of older peers).
std::optional<Json> versionedMediaFile(const Json &metadata, const QString &relativePath);

} // namespace murvel::sync
