// The server side of the exchanges (push, acknowledgement, legacy actions) and the dead-letter
// retry pass.
#include "common/console.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "sync_time.h"

namespace murvel::sync {
// Applies the pushed entries one by one through applyEntry; a failing entry is logged and the loop
// goes on, so one bad entry never blocks the rest of the batch.
QCoro::Task<Json> SyncService::receivePush(QString deviceId, Json entries)
{
    // Counts this exchange in m_running until the coroutine ends, across every co_await, so stop()
    // waits for it.
    Activity activity(this);
    // Pushed entries follow the same rules as pulled ones. Media is fetched from the sender
    // when it is one of our sync targets.
    const SyncPeer *target = m_peers.find(deviceId);
    // The peer is copied and its id set from the caller, so a sender that is not one of our
    // targets becomes an address-less peer that still carries its device id.
    SyncPeer sender = target ? *target : SyncPeer{};
    sender.deviceId = deviceId;
    int applied = 0;
    // The sender's sequence numbers of the entries that failed here (a media file we cannot fetch
    // from a sender we have no address for): the sender keeps them for a retry instead of taking
    // them as delivered. Older senders ignore the member.
    Json failed = Json::array();
    // Of those, the media entries whose files the sender should send with PUT /api/sync/file
    // before pushing them again.
    Json upload = Json::array();
    // A null or non-array "entries" counts as an empty batch: the reply is then applied 0, total 0
    // with both lists empty.
    const Json list = entries.is_array() ? entries : Json::array();
    for (const Json &entry : list) {
        // Only an object with an integer "seq" can be reported back; a failing entry without one
        // is only logged and appears in neither list.
        const auto seq = entry.is_object() ? entry.find("seq") : entry.end();
        const bool numbered = seq != entry.end() && seq->is_number_integer();
        try {
            co_await applyEntry(entry, sender);
            ++applied;
        } catch (const MediaSenderUnreachable &e) {
            consoleLine(QStringLiteral("[--] Pushed media waits for its file: ") + QString::fromUtf8(e.what()));
            if (numbered) {
                failed.push_back(*seq);
                upload.push_back(*seq);
            }
        } catch (const std::exception &e) {
            consoleLine(QStringLiteral("[--] Failed to apply pushed entry: ") + QString::fromUtf8(e.what()));
            if (numbered)
                failed.push_back(*seq);
        }
    }
    // Example: three entries, one applied, seq 7 lacking its media file and seq 9 rejected
    // otherwise, give applied 1, total 3, failed [7, 9], upload [7].
    co_return Json{{"applied", applied}, {"total", list.size()}, {"failed", failed}, {"upload", upload}};
}

// Reads one member of a push reply as a set: a non-object reply or a missing or non-array member
// gives an empty set, non-integer items are skipped and repeats collapse, so {"failed": [4, "x",
// 4]} yields {4}.
QSet<qint64> failedPushSeqs(const Json &reply, const char *member)
{
    QSet<qint64> seqs;
    const auto failed = reply.is_object() ? reply.find(member) : reply.end();
    if (failed == reply.end() || !failed->is_array())
        return seqs;
    for (const Json &seq : *failed)
        if (seq.is_number_integer())
            seqs.insert(seq.get<qint64>());
    return seqs;
}

// Fetches up to `seq` rows after 0 and keeps those numbered at most `seq`, then marks them all in
// one batch; a row without "seq" reads as 0 and is kept.
void acknowledgeThrough(SyncLedger &ledger, qint64 seq, const QString &deviceId)
{
    QList<qint64> seqs;
    for (const Json &row : ledger.getLedgerAfter(0, seq)) {
        const qint64 rowSeq = row.value("seq", qint64(0));
        if (rowSeq <= seq)
            seqs.append(rowSeq);
    }
    ledger.markLedgerBatchSyncedTo(seqs, deviceId);
}

// Builds the peer from the body; "remote_port" that is absent or not an integer (the string
// "8004", say) becomes 8004. The peer list is saved at once, and a save failure is only logged.
Json SyncService::registerSyncTarget(const Json &body)
{
    SyncPeer peer;
    peer.deviceId = textOr(body, "device_id");
    peer.deviceName = textOr(body, "device_name");
    peer.platform = textOr(body, "platform", QStringLiteral("unknown"));
    peer.token = textOr(body, "token");
    peer.host = textOr(body, "remote_host");
    const Json port = body.value("remote_port", Json(8004));
    peer.port = port.is_number_integer() ? port.get<int>() : 8004;
    m_peers.put(peer);
    savePeers();
    consoleLine(QStringLiteral("[OK] Peer paired: ") + peer.deviceName + QStringLiteral(" (") + peer.deviceId
                + QLatin1Char(')'));
    // The reply is this server's own identity, so the caller can pair back.
    return Json{{"device_id", sstr(m_ledger.deviceId())},
                {"device_name", sstr(m_ledger.deviceName())},
                {"platform", sstr(platformWord())},
                {"status", "paired"}};
}

// Dispatches the legacy exchange on the body's "action"; an unknown or missing action gets an
// error body, not an exception.
QCoro::Task<Json> SyncService::handleIncomingSync(Json body)
{
    Activity activity(this);
    const QString action = textOr(body, "action");
    if (action == QLatin1String("get_changes")) {
        // Recorded first, so a pull also sees what an editor saved a moment ago.
        recordDiskChanges();
        co_return Json{{"changes", m_ledger.getChangesSince(storedText(body.value("since", Json())), storedText(body.value("for", Json())))}};
    }
    if (action == QLatin1String("push_changes")) {
        const SyncPeer *known = m_peers.find(textOr(body, "device_id"));
        // Changes from a device not in our target list are refused whole, with nothing applied.
        if (!known)
            co_return Json{{"error", "Unknown device. Pair first."}, {"applied", 0}};
        const SyncPeer peer = *known;
        Json changes = body.value("changes", Json::array());
        if (!changes.is_array())
            changes = Json::array();
        co_await applyChangeRows(changes, peer);
        // Reports how many rows were received, whatever applyChangeRows did with each of them.
        co_return Json{{"applied", changes.size()}};
    }
    // No owner check happens here; postChanges refuses "pair" to any caller but the owner.
    if (action == QLatin1String("pair"))
        co_return registerSyncTarget(body);
    co_return Json{{"error", sstr(QStringLiteral("Unknown sync action: ") + action)}};
}

QCoro::Task<void> SyncService::processDeadLetterRetries()
{
    // Nothing runs while offline, nor before start() has created the queue.
    if (!m_isOnline || !m_deadLetters)
        co_return;
    Activity activity(this);
    const QList<DeadLetterEntry> retryable = m_deadLetters->getRetryable();
    if (retryable.isEmpty())
        co_return;
    consoleLine(QStringLiteral("[DLQ] Processing ") + QString::number(retryable.size())
                + QStringLiteral(" retryable entry(ies)"));
    for (const DeadLetterEntry &entry : retryable) {
        // Counted and rescheduled first, so an overlapping pass does not pick it up again.
        m_deadLetters->markRetrying(entry.id);
        const SyncPeer *known = m_peers.find(entry.deviceId);
        if (!known || !known->active) {
            m_deadLetters->setError(entry.id, QStringLiteral("Peer not found or inactive"));
            continue;
        }
        const SyncPeer peer = *known;
        // The operation is the part of the action before the first colon, so "push:draft" gives
        // "push"; any other operation runs no retry and its entry is removed below.
        const QString operation = entry.action.section(QLatin1Char(':'), 0, 0);
        try {
            if (operation == QLatin1String("push"))
                co_await retryPush(entry, peer);
            else if (operation == QLatin1String("pull"))
                co_await retryPull(entry, peer);
            // Removal follows only a retry that threw nothing; a failure keeps the entry and
            // stores its error text.
            m_deadLetters->remove(entry.id);
            consoleLine(QStringLiteral("[DLQ] Entry ") + QString::number(entry.id) + QStringLiteral(" resolved and removed"));
        } catch (const std::exception &e) {
            const QString error = QString::fromUtf8(e.what());
            m_deadLetters->setError(entry.id, error);
            consoleLine(QStringLiteral("[DLQ] Retry failed for entry ") + QString::number(entry.id) + QStringLiteral(": ")
                        + error);
        }
    }
}

// The entry's metadata holds one ledger entry as JSON; text that does not parse to an object
// throws, so the pass records it as a failed retry.
QCoro::Task<void> SyncService::retryPull(DeadLetterEntry entry, SyncPeer peer)
{
    const auto payload = parseJson(entry.metadata.toUtf8());
    if (!payload || !payload->is_object())
        throw std::runtime_error("The dead-letter payload is not a ledger entry");
    co_await applyEntry(*payload, peer);
}

// Re-pushes the stored row on its own: pushRows gives nothing when the peer did not answer, an
// empty set when it applied the row, and otherwise the seqs it still refused, each of which is
// turned into an exception here.
QCoro::Task<void> SyncService::retryPush(DeadLetterEntry entry, SyncPeer peer)
{
    auto row = parseJson(entry.metadata.toUtf8());
    if (!row || !row->is_object())
        throw std::runtime_error("The dead-letter payload is not a ledger entry");
    Json rows = Json::array();
    rows.push_back(*row);
    const auto refused = co_await pushRows(peer, std::move(rows));
    if (!refused)
        throw std::runtime_error("Push failed — no response");
    if (!refused->isEmpty())
        throw std::runtime_error(kPeerCouldNotApply);
}

} // namespace murvel::sync
