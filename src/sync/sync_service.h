#pragma once
#include "change_applier.h"
#include "common/json.h"
#include "dead_letter_queue.h"
#include "offline_queues.h"
#include "set_claim.h"
#include "sync_files.h"
#include "sync_http_client.h"
#include "sync_ledger.h"
#include "sync_peer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace murvel::sync {

class SyncLedger;

// The version of a media file the ledger's newest entry for it left behind: "" after a delete,
// nothing when it was never recorded or the entry names no version (older peers).
std::optional<QString> recordedMediaVersion(SyncLedger &ledger, const QString &relativePath);

// What a library file looks like on disk now; its size and time are left untrusted (-1) when it
// may still be written within the same clock tick.
SeenFile seeFileNow(const QString &path);
// True when the file on disk still has the size and time last seen, so it need not be read again.
bool unchangedSince(const SeenFile &seen, const QString &path);

// Why a pushed entry waits in the dead-letter queue: the peer named it in its reply's "failed".
inline constexpr const char *kPeerCouldNotApply = "The peer could not apply the entry";

// Marks every ledger entry with seq 1 to `seq` as held by the device.
void acknowledgeThrough(SyncLedger &ledger, qint64 seq, const QString &deviceId);
// The sender's sequence numbers a push reply names as not applied.
// `member` "upload": those of them whose media files the peer asks us to send.
QSet<qint64> failedPushSeqs(const Json &reply, const char *member = "failed");

enum class SyncStatus { idle, syncing, offline, error };
QString syncStatusName(SyncStatus status);

struct SyncSettings
{
    // Configuration values read when they are needed, so a changed configuration applies at once.
    std::function<QString()> mode;         // "hybrid" selects the ledger exchange
    std::function<QString()> conflictMode; // "flag" keeps both versions for the user
    int syncIntervalSeconds = 60;
    int syncIntervalMsOverride = 0; // tests: a period in milliseconds instead
    int deadLetterIntervalMs = 30'000;
    int openTimeoutMs = 10'000;
    DeadLetterQueue::Clock clock; // empty: the system clock
    // How long draft files changed on disk must stay quiet before they are recorded (an editor
    // may write a file in several steps).
    int diskSettleMs = 300;
    // Reads the library watcher's queued notices now (empty: nothing to read).
    std::function<void()> pollLibrary;
    // True while every change of the drafts folder is noticed (empty: always). Without it each
    // cycle compares the whole folder instead.
    std::function<bool()> libraryWatched;
    // Asks the library watcher to report the entries of a folder too (empty: nothing is watched).
    std::function<void(const QString &folder)> watchFolder;
};

// The sync engine of server mode: on a timer it exchanges changes with every active sync target
// (ledger exchange in "hybrid" mode, the legacy change exchange otherwise), answers the same
// exchange for peers, and keeps the dead-letter and offline queues moving.
class SyncService : public QObject
{
    Q_OBJECT
public:
    SyncService(SyncLedger &ledger, SyncDirectories dirs, SyncSettings settings, QObject *parent = nullptr);
    ~SyncService() override;

    QCoro::Task<void> start();
    // Stops the timers, aborts requests in flight and waits for running exchanges to end.
    QCoro::Task<void> stop();

    SyncStatus status() const { return m_status; }
    const QString &message() const { return m_message; }
    bool isOnline() const { return m_isOnline; }
    Json statusJson();

    QCoro::Task<void> syncAll();
    QCoro::Task<void> hybridSyncWithPeer(QString deviceId);
    QCoro::Task<void> syncWithPeer(QString deviceId);
    QCoro::Task<void> processDeadLetterRetries();

    // Server side of the exchanges. The caller has checked that the device id is not empty.
    QCoro::Task<Json> receivePush(QString deviceId, Json entries);
    QCoro::Task<Json> handleIncomingSync(Json body);

    // Changes made on this server, recorded at once with the version they replaced ("" when
    // there was none). Edits read the draft's new text; an edit that changed nothing is skipped.
    void recordDraftChange(const QString &action, const QString &entityId, const QString &baseHash);
    // `relativePath` inside the media folder; it is also the entity id.
    void recordMediaChange(const QString &action, const QString &relativePath, const QString &baseHash);

    // A file of the library changed on disk: the library watcher's notice. Drafts changed by
    // anyone but this server (an editor, a file removed by hand) are recorded like a route's
    // change once their writes settle, building on the version we last knew.
    void noticeLibraryChange(const QString &path);
    // Records the noticed disk changes at once; every exchange starts with this, so a peer
    // never pulls or pushes past one.
    void recordDiskChanges();
    // Compares the whole drafts folder with what was last seen of it and records what differs,
    // as if each difference had been noticed: at start (edits made while the server was stopped)
    // and when the library watcher lost notices. Only files whose size or time moved are read.
    void scanLibrary();
    // The media file as it is on disk now is this server's own write, recorded on its own path
    // or not to be recorded (a file fetched for a peer).
    void adoptMediaFile(const QString &relativePath);

    // Queues.
    qsizetype queueOfflineCapture(const Json &capture);
    const Json &offlineCaptures() const { return m_captures.captures(); }
    DeadLetterQueue *deadLetterQueue() const { return m_deadLetters.get(); }

    SyncLedger &ledger() { return m_ledger; }
    ChangeApplier &applier() { return m_applier; }
    const SyncDirectories &directories() const { return m_dirs; }
    const SyncPeerList &syncTargets() const { return m_peers; }
    qint64 watermark(const QString &deviceId) const;

signals:
    void statusChanged(murvel::sync::SyncStatus status, const QString &message);
    // Every running exchange has ended (used by stop).
    void idle();

private:
    // Counts a running exchange so that stop() can wait for the last one.
    class Activity
    {
    public:
        explicit Activity(SyncService *service)
            : m_service(service)
        {
            ++m_service->m_running;
        }
        ~Activity()
        {
            if (--m_service->m_running == 0)
                emit m_service->idle();
        }
        Activity(const Activity &) = delete;
        Activity &operator=(const Activity &) = delete;

    private:
        SyncService *m_service;
    };

    // Marks an exchange with one peer as running; cycles are not serialised, exchanges with one
    // peer are (two would pull the same entries and race on the watermark).
    using PeerExchange = SetClaim<QString>;

    void _setStatus(SyncStatus status, const QString &message);
    void recordLocalChange(const QString &action, const QString &entityId, const QString &entityType,
                           const Json &metadata);
    void recordDiskChange(const QString &draft);
    void recordInBatches(const QSet<QString> &names, const std::function<void(const QString &)> &record);
    bool alreadyRecorded(const QString &draft, const QString &version);
    // Looks at the draft on disk now and keeps what it saw.
    SeenFile seeDraft(const QString &draft);
    // Keeps the records of files seen on disk (drafts and media) for the next start; inside a
    // ledger commit they become part of it.
    void saveSeenFiles();
    SeenFile seeMedia(const QString &relativePath);
    void scanMedia();
    QString removalOnDisk(const QString &draft, const QString &base) const;
    void startDiskSettleTimer();
    void recordNoticed(const QString &what, const std::function<void()> &record);
    bool noticeMediaChange(const QString &path);
    void watchMediaIdea(const QString &idea);
    void watchMediaFolders();
    void recordMediaDiskChange(const QString &relativePath);
    // The draft as it is on disk now is our own write that its own path records.
    void adoptDiskVersion(const QString &draft);
    // Applies one received entry with the disk notices around it recorded first, so what an
    // editor saved meanwhile is decided as our change and our own write is not taken for one.
    QCoro::Task<void> applyEntry(Json entry, SyncPeer peer);
    QCoro::Task<void> applyChangeRows(Json changes, SyncPeer peer);
    void savePeers();
    void loadWatermarks();
    void saveWatermarks();
    Json pushableCopy(Json row);
    // Pushes ledger rows to the peer, sending the media files it cannot fetch from us first and
    // pushing those entries again. The seqs the peer still could not apply; nothing when it did
    // not answer.
    QCoro::Task<std::optional<QSet<qint64>>> pushRows(SyncPeer peer, Json rows);
    QCoro::Task<bool> uploadMediaFiles(SyncPeer peer, Json row);
    // The push request itself: the peer's reply, nothing when it did not answer.
    QCoro::Task<std::optional<Json>> postPush(SyncPeer peer, Json rows);
    Json registerSyncTarget(const Json &body);
    QCoro::Task<void> retryPull(DeadLetterEntry entry, SyncPeer peer);
    QCoro::Task<void> retryPush(DeadLetterEntry entry, SyncPeer peer);
    QString dataFile(const char *name) const;

    SyncLedger &m_ledger;
    SyncDirectories m_dirs;
    SyncSettings m_settings;
    SyncStatus m_status = SyncStatus::idle;
    QString m_message = QStringLiteral("Idle");
    SyncPeerList m_peers;
    OfflineCaptureQueue m_captures;
    std::unique_ptr<DeadLetterQueue> m_deadLetters;
    std::unique_ptr<QTimer> m_syncTimer;
    std::unique_ptr<QTimer> m_deadLetterTimer;
    bool m_isOnline = false;
    Json m_watermarks = Json::object();
    SyncHttpClient m_http;
    ChangeApplier m_applier;
    int m_running = 0;
    QSet<QString> m_busyPeers;
    QSet<QString> m_diskChanges;             // drafts noticed, waiting to settle
    QHash<QString, SeenFile> m_diskSeen;     // draft -> what was last seen on disk
    QSet<QString> m_diskSeenDirty;           // drafts whose record is not yet stored
    QSet<QString> m_mediaChanges;            // media files noticed, waiting to settle
    QHash<QString, SeenFile> m_mediaSeen;    // media file -> what was last seen on disk
    QSet<QString> m_mediaSeenDirty;          // media files whose record is not yet stored
    std::unique_ptr<QTimer> m_diskSettleTimer;
};

} // namespace murvel::sync
