#pragma once
#include "common/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace murvel::sync {

// Optional columns of a recorded ledger entry.
struct LedgerEntryExtras
{
    std::optional<QString> checksum;
    std::optional<QString> originDeviceId; // this server's id when absent
    std::optional<qint64> sizeBytes;
};

// One conflict between a local and a remote edit of the same entity.
struct ConflictRecord
{
    QString conflictFile;
    QString entityId;
    QString entityType;
    Json localChecksum;   // text or null
    QString localDevice;
    Json localSeq;        // integer or null
    QString localTimestamp;
    Json remoteChecksum;  // text or null
    QString remoteDevice;
    Json remoteSeq;       // integer or null
    QString remoteTimestamp;
};

// What this server last saw of one library file on disk.
struct SeenFile
{
    qint64 size = -1;     // -1: not to be trusted as unchanged (written too close to when it was seen)
    qint64 mtimeMs = 0;   // of the file system's clock
    QString version;      // "" = no such file
};

// "sync_ledger.db": this server's device identity, the sequence-numbered ledger that peers pull,
// the legacy change log, paired peers, conflicts and offline drafts. Rows come back as JSON
// objects of column name to value in the query's column order. SQLite errors are thrown to the
// caller; everything runs on the event loop.
class SyncLedger
{
public:
    // Opens or creates the file, its schema and the identity. Throws.
    // `flushCommits` false: commits are not flushed to the disk (tests whose servers never lose
    // power; a process that ends without closing keeps every commit all the same).
    explicit SyncLedger(const QString &path, bool flushCommits = true);
    ~SyncLedger();
    SyncLedger(const SyncLedger &) = delete;
    SyncLedger &operator=(const SyncLedger &) = delete;

    const QString &deviceId() const { return _deviceId; }
    const QString &deviceName() const { return _deviceName; }
    const QString &path() const { return _path; }

    // Ledger.
    qint64 recordSyncEntry(const QString &action, const QString &entityId, const QString &entityType,
                           const Json &metadata, const LedgerEntryExtras &extras = {});
    Json getLedgerAfter(qint64 after, qint64 limit);
    qint64 maxSeq();
    // At most 500 entries whose synced_to lacks the device, ascending seq. Reads from the
    // device's cursor, so entries it holds already are not read again.
    Json getUnsyncedFor(const QString &deviceId);
    void markLedgerBatchSyncedTo(const QList<qint64> &seqs, const QString &deviceId);
    std::optional<Json> getLatestLedgerEntry(const QString &entityType, const QString &entityId);
    // The entity's newest entries, newest first.
    Json getLatestLedgerEntries(const QString &entityType, const QString &entityId, qint64 limit);
    // The version the entity's newest removal (delete, trash or archive) took away; empty when
    // it was never removed.
    QString removedVersion(const QString &entityType, const QString &entityId);
    // The version the entity's newest entry left behind: the text's version after an edit, ""
    // after a removal; nothing when the entity was never recorded or the entry names no text.
    // `legacyLog` reads the legacy change log instead.
    std::optional<QString> recordedVersion(const QString &entityType, const QString &entityId, bool legacyLog = false);

    // Origin changes taken in (applied, found identical or lost to a local edit).
    bool originSeen(const QString &deviceId, qint64 originSeq);
    void markOriginSeen(const QString &deviceId, qint64 originSeq);

    // Legacy change log.
    Json getChangesSince(const std::optional<QString> &since,
                         const std::optional<QString> &forDeviceId = std::nullopt);
    void insertChange(const QString &action, const QString &entityType, const QString &entityId,
                      const Json &metadata);
    // A change received from `senderId`: kept under its origin device and marked as held by the
    // sender and the origin, so the legacy exchange never offers it back to them.
    void insertReceivedChange(const QString &action, const QString &entityType, const QString &entityId,
                              const Json &metadata, const QString &originDevice, const QString &senderId);
    qint64 changeCount();

    // Paired peers. The token is stored as its SHA-256.
    void addPeer(const QString &deviceId, const QString &deviceName, const QString &host, int port,
                 const QString &authToken);
    void removePeer(const QString &deviceId);
    Json getPeers();
    void updatePeerLastSync(const QString &deviceId);
    // True when the token belongs to a paired (not removed) peer. A row still holding a clear
    // token from an older file is accepted and rewritten hashed.
    bool isPeerToken(const QString &token);
    // The paired (not removed) device the token was issued to.
    std::optional<QString> peerDeviceForToken(const QString &token);

    // Conflicts.
    qint64 recordConflict(const ConflictRecord &conflict);
    void resolveConflict(qint64 id, const QString &resolution);
    Json getUnresolvedConflicts();
    // Every conflict with its resolution, newest first.
    Json getConflicts();

    // What was last seen on disk, per file of the type ("draft", "media").
    QHash<QString, SeenFile> seenFiles(const QString &entityType);
    // Stores the given files' records in one commit; a record without a version is removed.
    void saveSeenFiles(const QString &entityType, const QHash<QString, SeenFile> &files);
    // The entities of the type whose newest entry leaves them in place (not removed).
    QStringList liveEntities(const QString &entityType);

    // Offline drafts.
    qint64 saveOfflineDraft(const QString &action, const std::optional<QString> &content,
                            const QString &entityId, const std::optional<Json> &metadata);
    Json getUnflushedOfflineDrafts();
    qint64 unflushedDraftCount();
    void markOfflineDraftFlushed(qint64 id);

    // Runs `work` as one transaction: several writes, one commit and one disk flush. Nested calls
    // join the outer transaction.
    void inOneTransaction(const std::function<void()> &work);

    void close();

private:
    void _createTables();
    void _ensureDeviceIdentity();
    SQLite::Database &db();

    QString _path;
    std::unique_ptr<SQLite::Database> _db;
    QString _deviceId;
    QString _deviceName;
    int _transactionDepth = 0;
};

// The host name without a trailing ".local", then "-" and the platform word.
QString buildDeviceName(const QString &hostName, const QString &platform);
// The operating system's name ("windows" on Windows, "linux" here).
QString platformWord();

} // namespace murvel::sync
