// The client side of both exchanges: the cycle over all sync targets, the ledger exchange and the
// legacy change exchange with one peer.
#include "common/console.h"
#include "common/path_guard.h"
#include "media_files.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "sync_time.h"
#include "versions.h"

#include <QFileInfo>
#include <QUrl>

namespace murvel::sync {
namespace {

// A missing or non-integer "seq" reads as 0, so such an entry never raises the pull watermark.
qint64 seqOf(const Json &entry)
{
    const auto it = entry.find("seq");
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

QString encoded(const QString &value)
{
    // Percent-encoding yields only ASCII, so the Latin-1 decode loses nothing; used for query
    // values such as timestamps and paths.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QCoro::Task<void> SyncService::syncAll()
{
    // The guard lives across every co_await below, until the cycle returns.
    Activity activity(this);
    // The library is scanned here only when it is reported as not watched; with no callback set it
    // is never scanned here.
    if (m_settings.libraryWatched && !m_settings.libraryWatched())
        scanLibrary();
    recordDiskChanges();
    saveSeenFiles(); // kept for the next start; written only when something was seen
    const QList<SyncPeer> peers = m_peers.active();
    // With no active peers nothing is flushed or sent; the status changes only when captures or
    // drafts are waiting, and is otherwise left as it was.
    if (peers.isEmpty()) {
        m_isOnline = false;
        const qint64 drafts = m_ledger.unflushedDraftCount();
        if (m_captures.size() > 0 || drafts > 0)
            _setStatus(SyncStatus::offline, QStringLiteral("No peers — ") + QString::number(m_captures.size())
                                                + QStringLiteral(" capture(s), ") + QString::number(drafts)
                                                + QStringLiteral(" draft(s) queued"));
        co_return;
    }
    // Captures become change-log entries before any exchange, so they travel in this same cycle.
    const int flushed = m_captures.flush(m_ledger, m_dirs);
    const QString count = QString::number(peers.size());
    _setStatus(SyncStatus::syncing, flushed == 0 ? QStringLiteral("Syncing with ") + count + QStringLiteral(" peer(s)")
                                                 : QStringLiteral("Flushed ") + QString::number(flushed)
                                                       + QStringLiteral(" offline capture(s), syncing..."));
    int failures = 0;
    for (const SyncPeer &peer : peers) {
        try {
            // Hybrid mode uses the ledger exchange, and any other mode uses the legacy change
            // exchange.
            if (m_settings.mode() == QLatin1String("hybrid"))
                co_await hybridSyncWithPeer(peer.deviceId);
            else
                co_await syncWithPeer(peer.deviceId);
        } catch (const std::exception &e) {
            // A failed peer is logged and counted, and the loop still tries the rest.
            consoleLine(QStringLiteral("[--] Sync with ") + peer.deviceName + QStringLiteral(" failed: ")
                        + QString::fromUtf8(e.what()));
            ++failures;
        }
    }
    const int total = int(peers.size());
    // Online when at least one peer succeeded; with 3 peers and 1 failure the status reads "Synced
    // (2/3 peers)".
    m_isOnline = failures < total;
    const qint64 dead = m_deadLetters ? m_deadLetters->total() : 0;
    const qint64 conflicts = qint64(m_ledger.getUnresolvedConflicts().size());
    const QString dlqSuffix = dead >= 1 ? QStringLiteral(" (") + QString::number(dead) + QStringLiteral(" DLQ)") : QString();
    const QString conflictSuffix =
        conflicts > 0 ? QStringLiteral(" (") + QString::number(conflicts) + QStringLiteral(" conflict(s))") : QString();
    // The all-failed status carries the dead-letter count but not the conflicts.
    if (failures == total) {
        m_isOnline = false;
        _setStatus(SyncStatus::error, QStringLiteral("All peers unreachable") + dlqSuffix);
    } else if (failures == 0) {
        _setStatus(SyncStatus::idle, QStringLiteral("Synced with ") + count + QStringLiteral(" peer(s)") + dlqSuffix
                                         + conflictSuffix);
    } else {
        _setStatus(SyncStatus::idle, QStringLiteral("Synced (") + QString::number(total - failures) + QLatin1Char('/')
                                         + count + QStringLiteral(" peers)") + dlqSuffix + conflictSuffix);
    }
}

// A ledger row as it goes to a peer: a draft's create or update of an older kind carries the
// draft's current text.
Json SyncService::pushableCopy(Json row)
{
    const QString entityType = textOr(row, "entity_type");
    const QString action = textOr(row, "action");
    // Only draft creates and updates get the text; every other row goes out unchanged.
    if (entityType != QLatin1String("draft") || (action != QLatin1String("create") && action != QLatin1String("update")))
        return row;
    // An entry that names the version it replaced carries the text of that change already; the
    // file's newer text would not match its ancestry.
    if (parseMetadata(row.value("metadata", Json())).contains(kBaseHash))
        return row;
    std::optional<QString> content;
    try {
        content = m_dirs.readDraft(textOr(row, "entity_id"));
    } catch (const std::exception &) {
        return row; // a name that leaves the drafts folder has no file to send
    }
    // A draft with no file to read also goes out unchanged.
    if (!content)
        return row;
    Json metadata = parseMetadata(row.value("metadata", Json()));
    metadata["content"] = sstr(*content);
    // The metadata goes back as a compact JSON string; invalid UTF-8 in the draft is replaced
    // rather than throwing.
    row["metadata"] = metadata.dump(-1, ' ', false, Json::error_handler_t::replace);
    return row;
}

QCoro::Task<void> SyncService::hybridSyncWithPeer(QString deviceId)
{
    Activity activity(this);
    const PeerExchange exchange(m_busyPeers, deviceId);
    if (!exchange.held())
        co_return; // an earlier cycle is still exchanging with this peer
    const SyncPeer *known = m_peers.find(deviceId);
    if (!known)
        throw std::runtime_error(("Unknown peer: " + deviceId).toStdString());
    const SyncPeer peer = *known; // the list may change while we wait

    // The status request serves as a reachability check; no answer throws, so syncAll counts this
    // peer as failed.
    const auto status = co_await m_http.getJson(peer.host, peer.port, QStringLiteral("/api/sync/status"), peer.token);
    if (!status) {
        m_isOnline = false;
        throw std::runtime_error(("Peer " + peer.deviceName + " unreachable").toStdString());
    }
    m_isOnline = true;
    // Offline drafts enter the ledger before the push reads the unsynced rows, so they reach this
    // peer in this exchange.
    flushOfflineDrafts(m_ledger, m_dirs);

    // Pull.
    const qint64 from = watermark(deviceId);
    // The watermark is the highest seq already taken from this peer, and the request asks for
    // entries after it.
    qint64 highest = from;
    const auto pulled = co_await m_http.getJson(peer.host, peer.port,
                                                QStringLiteral("/api/sync/ledger?after=") + QString::number(from),
                                                peer.token);
    if (pulled) {
        const Json none;
        // Either an "entries" or a "changes" array is accepted; anything else counts as empty.
        Json entries = pulled->value("entries", none);
        if (!entries.is_array())
            entries = pulled->value("changes", none);
        if (!entries.is_array())
            entries = Json::array();
        for (const Json &entry : entries) {
            // The watermark passes every received entry, including those whose application fails;
            // those are kept in the dead-letter queue rather than being pulled again.
            highest = std::max(highest, seqOf(entry));
            try {
                co_await applyEntry(entry, peer);
            } catch (const std::exception &e) {
                const QString error = QString::fromUtf8(e.what());
                const QString entityId = textOr(entry, "entity_id");
                if (m_deadLetters)
                    m_deadLetters->enqueue(QStringLiteral("pull:") + textOr(entry, "action"), peer.deviceId, entityId,
                                           textOr(entry, "entity_type"), error, entry);
                consoleLine(QStringLiteral("[--] Sync pull failed for ") + entityId + QStringLiteral(": ") + error
                            + QStringLiteral(" (sent to DLQ)"));
            }
        }
    }

    // Acknowledge.
    if (highest > from) {
        // Bodies are built outside co_await expressions (GCC 12 mishandles literals in them).
        const Json ackBody{{"seq", highest}, {"device_id", sstr(m_ledger.deviceId())}};
        // Sent only when the pull went past the watermark; for example, from 10 with entries up to
        // seq 14, the peer is told 14 and 14 is stored.
        co_await m_http.postJson(peer.host, peer.port, QStringLiteral("/api/sync/ack"), ackBody, peer.token);
        // Stored only once the acknowledgement post has returned.
        m_watermarks[sstr(deviceId)] = highest;
        saveWatermarks();
    }

    // Push.
    const Json unsynced = m_ledger.getUnsyncedFor(deviceId);
    // Decided before the push, so a cycle that had rows to push counts as moved even when the push
    // gets no reply.
    const bool moved = highest > from || !unsynced.empty();
    if (!unsynced.empty()) {
        QList<qint64> seqs;
        for (const Json &row : unsynced)
            seqs.append(seqOf(row));
        // No reply means nothing is marked, so every row stays unsynced and is offered again in
        // the next cycle.
        const auto accepted = co_await pushRows(peer, unsynced);
        if (accepted) {
            // Entries the peer could not apply go to the dead-letter queue, which retries them
            // and lists them, instead of counting as delivered.
            const QSet<qint64> &refused = *accepted;
            Json failedRows = Json::array();
            for (const Json &row : unsynced)
                if (refused.contains(seqOf(row)))
                    failedRows.push_back(row);
            QString error = QString::fromLatin1(kPeerCouldNotApply);
            try {
                // Every pushed seq is marked as delivered, refused ones included; the refused rows
                // continue through the dead-letter queue instead.
                m_ledger.markLedgerBatchSyncedTo(seqs, deviceId);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
                // When marking fails, the whole batch goes to the dead-letter queue with the
                // marking error.
                failedRows = unsynced;
            }
            if (!failedRows.empty()) {
                for (const Json &row : failedRows) {
                    if (m_deadLetters)
                        m_deadLetters->enqueue(QStringLiteral("push:") + textOr(row, "action"), deviceId,
                                               textOr(row, "entity_id"), textOr(row, "entity_type"), error, row);
                }
                consoleLine(QStringLiteral("[--] Sync push to ") + peer.deviceName + QStringLiteral(" failed: ") + error
                            + QStringLiteral(" (") + QString::number(failedRows.size())
                            + QStringLiteral(" entries sent to DLQ)"));
            }
        }
    }

    // Finish. An idle exchange writes nothing: the time of the last exchange that carried
    // entries is kept on disk, the status shows the latest one.
    if (SyncPeer *current = m_peers.find(deviceId))
        current->lastSync = QDateTime::currentDateTimeUtc();
    if (moved) {
        m_ledger.updatePeerLastSync(deviceId);
        savePeers();
    }
}

QCoro::Task<std::optional<Json>> SyncService::postPush(SyncPeer peer, Json rows)
{
    Json copies = Json::array();
    // Each row passes through pushableCopy, so drafts carry their text while the rows passed in
    // stay as they were.
    for (const Json &row : rows)
        copies.push_back(pushableCopy(row));
    const Json pushBody{{"device_id", sstr(m_ledger.deviceId())}, {"entries", copies}};
    co_return co_await m_http.postJson(peer.host, peer.port, QStringLiteral("/api/sync/push"), pushBody, peer.token);
}

QCoro::Task<std::optional<QSet<qint64>>> SyncService::pushRows(SyncPeer peer, Json rows)
{
    // Returns the seqs the peer refused, or nothing when the first push gets no reply.
    const auto reply = co_await postPush(peer, rows);
    if (!reply)
        co_return std::nullopt;
    QSet<qint64> refused = failedPushSeqs(*reply);
    // A peer without our address cannot fetch media from us: it gets the files sent.
    const QSet<qint64> wanted = failedPushSeqs(*reply, "upload");
    Json again = Json::array();
    for (const Json &row : rows) {
        // A second attempt goes only to rows that were both refused and asked for an upload.
        if (!wanted.contains(seqOf(row)) || !refused.contains(seqOf(row)))
            continue;
        // Rows whose files cannot all be uploaded stay refused.
        if (co_await uploadMediaFiles(peer, row))
            again.push_back(row);
    }
    if (again.empty())
        co_return refused;
    const auto second = co_await postPush(peer, again);
    // A retry that gets no reply keeps the first refusal set.
    if (!second)
        co_return refused;
    // Rows accepted on the retry leave the refused set; for example, with rows 4, 5 and 6 pushed,
    // 5 and 6 refused and 6 asking for an upload, a successful upload and retry return {5}.
    const QSet<qint64> stillRefused = failedPushSeqs(*second);
    for (const Json &row : again)
        if (!stillRefused.contains(seqOf(row)))
            refused.remove(seqOf(row));
    co_return refused;
}

QCoro::Task<bool> SyncService::uploadMediaFiles(SyncPeer peer, Json row)
{
    // Only media rows with a non-empty files list can be uploaded; false keeps the row refused.
    if (textOr(row, "entity_type") != QLatin1String("media"))
        co_return false;
    const Json metadata = parseMetadata(row.value("metadata", Json()));
    const Json files = metadata.value("files", Json::array());
    if (!files.is_array() || files.empty())
        co_return false;
    // The version the change replaced: the peer does not write the file over another one.
    const auto base = textMember(metadata, kBaseHash);
    // When the metadata names a base version, every upload of this row carries it,
    // percent-encoded.
    const QString baseQuery = base ? QStringLiteral("&base=") + encoded(*base) : QString();
    for (const Json &file : files) {
        const QString path = textOr(file, "path");
        const auto source = containedPath(m_dirs.media, path);
        if (path.isEmpty() || !source || !QFileInfo(*source).isFile())
            co_return false; // removed since: a later entry says so
        const QString target = QStringLiteral("/api/sync/file?path=") + encoded(path) + baseQuery;
        // The upload reads the file that fileHoldingVersion returns for the entry's version.
        const QString sourceFile = fileHoldingVersion(*source, textOr(file, kVersion));
        // A failed upload returns false at once; files uploaded earlier in the loop stay on the
        // peer.
        if (!co_await m_http.uploadFile(peer.host, peer.port, target, sourceFile, peer.token))
            co_return false;
    }
    co_return true;
}

QCoro::Task<void> SyncService::syncWithPeer(QString deviceId)
{
    Activity activity(this);
    const PeerExchange exchange(m_busyPeers, deviceId);
    if (!exchange.held())
        co_return;
    const SyncPeer *known = m_peers.find(deviceId);
    if (!known)
        throw std::runtime_error(("Unknown peer: " + deviceId).toStdString());
    const SyncPeer peer = *known;
    // Taken before the request, so changes made during the exchange fall after the next since time
    // and are not missed.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // The peer's last sync time is the lower bound in both directions.
    const QString since = isoTimestamp(peer.lastSync);

    const auto reply = co_await m_http.getJson(peer.host, peer.port,
                                               QStringLiteral("/api/sync/changes?since=") + encoded(since)
                                                   + QStringLiteral("&for=") + encoded(m_ledger.deviceId()),
                                               peer.token);
    // Without a reply nothing is applied, but local changes are still posted.
    if (reply) {
        const Json changes = reply->value("changes", Json::array());
        co_await applyChangeRows(changes, peer);
    }

    const Json local = m_ledger.getChangesSince(since, deviceId);
    if (!local.empty()) {
        const Json body{{"device_id", sstr(m_ledger.deviceId())}, {"changes", local}};
        co_await m_http.postJson(peer.host, peer.port, QStringLiteral("/api/sync/changes"), body, peer.token);
    }

    // Unlike the hybrid exchange, this one moves lastSync and writes the peers file on every call,
    // even when nothing was exchanged.
    if (SyncPeer *current = m_peers.find(deviceId))
        current->lastSync = started;
    m_ledger.updatePeerLastSync(deviceId);
    savePeers();
}

} // namespace murvel::sync
