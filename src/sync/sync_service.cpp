/*
 * Runs the server-mode sync engine's lifecycle and state. The constructor wires the ledger,
 * directories and settings into a capture queue file, an HTTP client with the open timeout and a
 * change applier. start() loads the saved peers, captures and watermarks, creates the dead-letter
 * queue at the ledger's path, reads the seen-file records and scans the library, then starts one
 * timer for sync cycles and another for dead-letter passes. stop() drops both timers, aborts
 * requests, waits for the Activity count to reach zero, then records pending disk changes and
 * saves state. Peers and watermarks live in JSON files in the data folder, and failures to load or
 * save them are only logged.
 */
#include "sync_service.h"

#include "common/atomic_file.h"
#include "common/console.h"
#include "sync_ledger.h"
#include "sync_time.h"
#include "versions.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace murvel::sync {

QString syncStatusName(SyncStatus status)
{
    // The four cases cover every enumerator; the return after the switch catches a value cast from
    // outside the enum.
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("idle");
    case SyncStatus::syncing:
        return QStringLiteral("syncing");
    case SyncStatus::offline:
        return QStringLiteral("offline");
    case SyncStatus::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("idle");
}

// m_captures, m_http and m_applier read m_dirs and m_settings, which the header declares earlier,
// so those are already initialised; reordering the members would break this.
SyncService::SyncService(SyncLedger &ledger, SyncDirectories dirs, SyncSettings settings, QObject *parent)
    : QObject(parent)
    , m_ledger(ledger)
    , m_dirs(std::move(dirs))
    , m_settings(std::move(settings))
    , m_captures(QDir(m_dirs.data).filePath(QStringLiteral("murvelbox_offline_queue.json")))
    , m_http(m_settings.openTimeoutMs)
    , m_applier(m_ledger, m_http, m_dirs,
                m_settings.conflictMode ? m_settings.conflictMode : [] { return QStringLiteral("lww"); })
{
    // The default lets callers such as queueOfflineCapture call mode() without checking for an
    // empty function.
    if (!m_settings.mode)
        m_settings.mode = [] { return QStringLiteral("server"); };
}

SyncService::~SyncService() = default;

QString SyncService::dataFile(const char *name) const
{
    return QDir(m_dirs.data).filePath(QLatin1String(name));
}

// Emits statusChanged even when the status and message are unchanged.
void SyncService::_setStatus(SyncStatus status, const QString &message)
{
    m_status = status;
    m_message = message;
    emit statusChanged(status, message);
}

QCoro::Task<void> SyncService::start()
{
    try {
        m_peers.load(dataFile("murvelbox_peers.json"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to load peers: ") + QString::fromUtf8(e.what()));
    }
    m_captures.load();
    loadWatermarks();
    // Before this line the pointer is null, which statusJson and processDeadLetterRetries check
    // for.
    m_deadLetters = std::make_unique<DeadLetterQueue>(m_ledger.path(), m_settings.clock);
    // Edits made while the server was stopped are recorded before any peer can ask for them.
    try {
        // The seen-file records are loaded before scanLibrary, which compares the folder against
        // them.
        m_diskSeen = m_ledger.seenFiles(QStringLiteral("draft"));
        m_mediaSeen = m_ledger.seenFiles(QStringLiteral("media"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not read the drafts seen on disk: ")
                    + QString::fromUtf8(e.what()));
    }
    watchMediaFolders();
    scanLibrary();

    // A zero or negative interval would run cycles back to back and starve the server.
    if (m_settings.syncIntervalSeconds < 1)
        m_settings.syncIntervalSeconds = 60;
    // Multiplied in 64 bits and clamped: 3,000,000 s is 3,000,000,000 ms, above the int range, so
    // the interval becomes INT_MAX.
    const qint64 configuredMs = qint64(m_settings.syncIntervalSeconds) * 1000;
    const int intervalMs = m_settings.syncIntervalMsOverride > 0
        ? m_settings.syncIntervalMsOverride
        : int(std::min<qint64>(configuredMs, std::numeric_limits<int>::max()));
    m_syncTimer = std::make_unique<QTimer>();
    m_syncTimer->setInterval(intervalMs);
    // The lambda cannot co_await; the task is not awaited and the slot returns at once.
    connect(m_syncTimer.get(), &QTimer::timeout, this, [this] {
        // Each tick starts a cycle of its own, even while an earlier one still waits for a peer.
        QCoro::Task<void> cycle = syncAll();
        Q_UNUSED(cycle);
    });
    m_syncTimer->start();
    m_deadLetterTimer = std::make_unique<QTimer>();
    m_deadLetterTimer->setInterval(m_settings.deadLetterIntervalMs);
    connect(m_deadLetterTimer.get(), &QTimer::timeout, this, [this] {
        QCoro::Task<void> pass = processDeadLetterRetries();
        Q_UNUSED(pass);
    });
    m_deadLetterTimer->start();

    _setStatus(SyncStatus::idle, QStringLiteral("Sync engine started"));
    QString line = QStringLiteral("[OK] Sync engine started (interval: ") + QString::number(m_settings.syncIntervalSeconds)
        + QStringLiteral("s, ") + QString::number(m_peers.size()) + QStringLiteral(" peer(s)");
    if (m_captures.size() > 0)
        line += QStringLiteral(", ") + QString::number(m_captures.size()) + QStringLiteral(" queued capture(s)");
    // Each count is appended only when non-zero, e.g. "(interval: 60s, 2 peer(s), 3 DLQ
    // entry(ies))".
    if (const qint64 dead = m_deadLetters->total(); dead > 0)
        line += QStringLiteral(", ") + QString::number(dead) + QStringLiteral(" DLQ entry(ies)");
    if (const qint64 drafts = m_ledger.unflushedDraftCount(); drafts > 0)
        line += QStringLiteral(", ") + QString::number(drafts) + QStringLiteral(" offline draft(s)");
    consoleLine(line + QLatin1Char(')'));
    co_return;
}

QCoro::Task<void> SyncService::stop()
{
    // The timers go first so no new cycle or pass starts while waiting below.
    m_syncTimer.reset();
    m_deadLetterTimer.reset();
    m_http.close();
    // Waits only while an exchange runs: idle is emitted only by the last Activity ending, so
    // awaiting it with none running would never resume.
    if (m_running > 0)
        co_await qCoro(this, &SyncService::idle);
    // Done after the exchanges have ended, so the final disk record and the saved files include
    // whatever they changed.
    recordDiskChanges();
    saveSeenFiles();
    saveWatermarks();
    _setStatus(SyncStatus::offline, QStringLiteral("Sync engine stopped"));
    consoleLine(QStringLiteral("[--] Sync engine stopped"));
}

Json SyncService::statusJson()
{
    Json peers = Json::array();
    for (const SyncPeer &peer : m_peers.all())
        peers.push_back(peer.toJson(false));
    const Json conflicts = m_ledger.getUnresolvedConflicts();
    // Zero counts until start() has created the queue.
    Json counts = m_deadLetters ? m_deadLetters->getCounts()
                                : Json{{"pending", 0}, {"retrying", 0}, {"permanent_failure", 0}, {"total", 0}};
    return Json{{"status", sstr(syncStatusName(m_status))},
                {"message", sstr(m_message)},
                {"device_id", sstr(m_ledger.deviceId())},
                {"device_name", sstr(m_ledger.deviceName())},
                {"max_seq", m_ledger.maxSeq()},
                {"peers", peers},
                {"pending_changes", m_ledger.changeCount()},
                {"offline_queue", m_captures.size()},
                {"offline_drafts", m_ledger.unflushedDraftCount()},
                {"dead_letter_queue", counts},
                {"unresolved_conflicts", conflicts.size()},
                {"conflicts", conflicts},
                {"is_online", m_isOnline}};
}

void SyncService::savePeers()
{
    try {
        m_peers.save(dataFile("murvelbox_peers.json"));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to save peers: ") + QString::fromUtf8(e.what()));
    }
}

qint64 SyncService::watermark(const QString &deviceId) const
{
    const auto it = m_watermarks.find(sstr(deviceId));
    // An unknown device or a non-integer value gives 0.
    return it != m_watermarks.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

void SyncService::loadWatermarks()
{
    const QString path = dataFile("murvelbox_seq_watermarks.json");
    if (!QFileInfo::exists(path))
        return;
    // An absent file leaves no watermarks; on a bad value the devices read before it stay set and
    // the rest are skipped, e.g. {"a": 5, "b": "x"} keeps a at 5.
    try {
        const auto bytes = readWholeFile(path);
        const auto parsed = bytes ? parseJson(*bytes) : std::nullopt;
        if (!parsed || !parsed->is_object())
            throw std::runtime_error("the file is not a JSON object");
        for (const auto &[device, seq] : parsed->items()) {
            if (!seq.is_number_integer())
                throw std::runtime_error("the watermark of " + device + " is not a number");
            m_watermarks[device] = seq;
        }
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to load seq watermarks: ") + QString::fromUtf8(e.what()));
    }
}

void SyncService::saveWatermarks()
{
    try {
        writeFileAtomic(dataFile("murvelbox_seq_watermarks.json"), jsonBytes(m_watermarks, 2));
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Failed to save seq watermarks: ") + QString::fromUtf8(e.what()));
    }
}

qsizetype SyncService::queueOfflineCapture(const Json &capture)
{
    const QString entityId = textOr(capture, "entity_id");
    // Only a draft capture whose metadata carries text "content" is treated as writing the draft
    // file.
    const bool draft = textOr(capture, "entity_type") == QLatin1String("draft")
        && textMember(parseMetadata(capture.value("metadata", Json())), "content");
    // Read before the queue writes the file, so this is the version the capture replaces.
    const QString base = draft ? fileVersion(m_dirs.draftFile(entityId)) : QString();
    const qsizetype size = m_captures.queueOfflineCapture(capture, m_ledger.deviceId(), m_dirs);
    if (draft)
        adoptDiskVersion(entityId);
    // The legacy exchange carries captures through the change log when they are flushed; the
    // ledger learns of the draft written now at once.
    if (draft && m_settings.mode() == QLatin1String("hybrid"))
        m_ledger.recordSyncEntry(textOr(capture, "action", QStringLiteral("create")), entityId,
                                 QStringLiteral("draft"),
                                 Json{{kBaseHash, sstr(base)}, {"content", sstr(m_dirs.readDraft(entityId).value_or(QString()))}});
    return size;
}

} // namespace murvel::sync
