#include "change_applier.h"

#include "common/console.h"
#include "common/path_guard.h"
#include "sync_http_client.h"
#include "sync_ledger.h"
#include "sync_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <utility>

namespace murvel::sync {
namespace {

bool isEdit(const QString &action)
{
    return action == QLatin1String("create") || action == QLatin1String("update");
}

bool isRemoval(const QString &action)
{
    return action == QLatin1String("delete") || action == QLatin1String("trash");
}

bool isDraftType(const QString &entityType)
{
    return entityType == QLatin1String("draft") || entityType == QLatin1String("package");
}

Json member(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

} // namespace

QString conflictCopyName(const QString &entityId, const QString &device, const QString &timestamp)
{
    QString stamp = timestamp;
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QLatin1String md(".md");
    const QString stem = entityId.endsWith(md) ? entityId.chopped(md.size()) : entityId;
    return stem + QStringLiteral(".conflict.") + device + QLatin1Char('.') + stamp + md;
}

ChangeApplier::ChangeApplier(SyncLedger &ledger, SyncHttpClient &http, SyncDirectories dirs,
                             std::function<QString()> conflictMode)
    : m_ledger(ledger)
    , m_http(http)
    , m_dirs(std::move(dirs))
    , m_conflictMode(std::move(conflictMode))
{
}

QCoro::Task<void> ChangeApplier::applyLedgerEntry(Json entry, SyncPeer peer)
{
    if (!entry.is_object())
        throw std::runtime_error("A ledger entry is not a JSON object");
    const Json metadata = parseMetadata(member(entry, "metadata"));
    const EntryOrigin origin = entryOrigin(entry, metadata, peer.deviceId);

    // Our own change coming back through a peer, or one the peer already gave us by push:
    // applying it again would only conflict with itself.
    if (origin.device == m_ledger.deviceId()
        || parseMetadata(member(entry, "synced_to")).contains(sstr(m_ledger.deviceId())))
        co_return;
    // The same origin change reaching us by a second route (rings, meshes).
    if (origin.seq && m_ledger.originSeen(origin.device, *origin.seq))
        co_return;

    Incoming in{textOr(entry, "entity_type"), textOr(entry, "entity_id"), textOr(entry, "action"),
                withOrigin(metadata, origin),
                Side{origin.device, textOr(entry, "timestamp"), member(entry, "checksum"), member(entry, "seq")}};
    const bool byAncestry = metadata.contains(kBaseHash)
        && (isDraftType(in.entityType) || in.entityType == QLatin1String("media"));
    if (byAncestry) {
        in.remote.timestamp = origin.time;
        co_await applyByAncestry(in, peer);
    } else {
        co_await applyByTime(in, peer);
    }
    if (origin.seq)
        m_ledger.markOriginSeen(origin.device, *origin.seq);
}

// Entries of older peers: decided by comparing recording times.
QCoro::Task<void> ChangeApplier::applyByTime(Incoming in, SyncPeer peer)
{
    if (const auto local = m_ledger.getLatestLedgerEntry(in.entityType, in.entityId)) {
        const QString localAction = textOr(*local, "action");
        const QString localTimestamp = textOr(*local, "timestamp");
        const int order = compareTimestamps(localTimestamp, in.remote.timestamp);
        if (isEdit(localAction) && isEdit(in.action) && order != 0) {
            // The same text reached us by two routes: nothing to resolve.
            const auto content = textMember(in.metadata, "content");
            if (isDraftType(in.entityType) && content && m_dirs.readDraft(in.entityId) == content)
                co_return;
            const Side localSide{m_ledger.deviceId(), localTimestamp, member(*local, "checksum"),
                                 member(*local, "seq")};
            resolveEditConflict(in.entityType, in.entityId, in.metadata, in.action, localSide, in.remote,
                                peer.deviceId);
            co_return;
        }
        if (isRemoval(localAction) && isEdit(in.action)) {
            consoleLine(QStringLiteral("[SYNC] Delete-vs-edit conflict on ") + in.entityId
                        + QStringLiteral(" — restoring with remote edit"));
        } else if (isEdit(localAction) && isRemoval(in.action)) {
            consoleLine(QStringLiteral("[SYNC] Edit-vs-delete conflict on ") + in.entityId
                        + QStringLiteral(" — keeping local edit"));
            co_return;
        } else if (!isEdit(localAction) && !isEdit(in.action) && order >= 0) {
            co_return;
        }
    }
    co_await applyAndRecord(in, peer);
}

QCoro::Task<void> ChangeApplier::applyAndRecord(Incoming in, SyncPeer peer)
{
    const bool known = co_await applyByType(in.entityType, in.action, in.entityId, in.metadata, peer,
                                            "[--] Unknown entity type in ledger sync: ");
    if (!known)
        co_return;
    recordRemoteChange(in.action, in.entityId, in.entityType, in.metadata, in.remote, peer.deviceId);
}

QCoro::Task<void> ChangeApplier::applyByAncestry(Incoming in, SyncPeer peer)
{
    // No co_await inside a switch: GCC 12 resumes such coroutines into a dead frame.
    const bool media = in.entityType == QLatin1String("media");
    const Step step = media ? mediaStep(in) : draftStep(in);
    if (step == Step::conflict) {
        if (isEdit(in.action)) {
            const Side local = localSide(in.entityType, in.entityId);
            if (resolveEditConflict(in.entityType, in.entityId, in.metadata, in.action, local, in.remote,
                                    peer.deviceId))
                co_return; // the remote change won and is recorded
        } else {
            keepEditAgainstRemoval(in);
        }
        // The losing change is passed on too: every server decides the same conflict alike.
        recordRemoteChange(in.action, in.entityId, in.entityType, in.metadata, in.remote, peer.deviceId);
        co_return;
    }
    if (step == Step::nothing) {
        // Still passed on: a server that hears of this change only through us must get it, in
        // the origin's order.
        recordRemoteChange(in.action, in.entityId, in.entityType, in.metadata, in.remote, peer.deviceId);
    } else {
        if (!media && isEdit(in.action) && !m_dirs.readDraft(in.entityId)) {
            const auto latest = m_ledger.getLatestLedgerEntry(in.entityType, in.entityId);
            if (latest && isRemoval(textOr(*latest, "action")))
                consoleLine(QStringLiteral("[SYNC] Delete-vs-edit conflict on ") + in.entityId
                            + QStringLiteral(" — restoring with remote edit"));
        }
        co_await applyAndRecord(in, peer);
    }
    adoptResolution(in);
}

ChangeApplier::Step ChangeApplier::draftStep(const Incoming &in) const
{
    const QString local = fileVersion(m_dirs.draftFile(in.entityId));
    const QString base = textOr(in.metadata, kBaseHash);
    if (isEdit(in.action)) {
        const auto content = textMember(in.metadata, "content");
        if (!content || textVersion(*content) == local)
            return Step::nothing;
        if (base == local && !local.isEmpty())
            return Step::apply;
        if (local.isEmpty()) {
            // A removed draft keeps its last version: an edit built on it comes back (it also
            // undoes the removal), but one made beside it conflicts with it as with a held text,
            // whether the removal reached us before or after the edit.
            const QString removed = m_ledger.removedVersion(in.entityType, in.entityId);
            if (removed.isEmpty() || base == removed)
                return Step::apply;
            if (textVersion(*content) == removed)
                return Step::nothing;
        }
        // A resolution made elsewhere settles the same conflict we flagged here.
        if (in.metadata.contains("conflict_resolution") && !openConflicts(in).empty())
            return Step::apply;
        return !local.isEmpty() && supersededHere(in, textVersion(*content), local) ? Step::nothing : Step::conflict;
    }
    if (isRemoval(in.action) || in.action == QLatin1String("archive")) {
        if (local.isEmpty())
            return Step::nothing;
        return base == local ? Step::apply : Step::conflict;
    }
    return Step::apply;
}

// True when what we hold was built, in one or more steps, on `version`: the incoming text is one
// we already moved past (a peer that took it for its newest, after a crash or a relay), so there
// is nothing to resolve and our newer text must not become a copy.
bool ChangeApplier::supersededHere(const Incoming &in, const QString &version, const QString &local) const
{
    constexpr qint64 kHistory = 200;
    QMultiHash<QString, QString> basesOf; // a version -> the versions it was built on
    for (const Json &entry : m_ledger.getLatestLedgerEntries(in.entityType, in.entityId, kHistory)) {
        const Json metadata = parseMetadata(member(entry, "metadata"));
        const auto content = textMember(metadata, "content");
        const auto base = textMember(metadata, kBaseHash);
        if (content && base && !base->isEmpty())
            basesOf.insert(textVersion(*content), *base);
    }
    QSet<QString> visited{local};
    QList<QString> pending{local};
    while (!pending.isEmpty()) {
        for (const QString &base : basesOf.values(pending.takeFirst())) {
            if (base == version)
                return true;
            if (!visited.contains(base)) {
                visited.insert(base);
                pending.append(base);
            }
        }
    }
    return false;
}

ChangeApplier::Step ChangeApplier::mediaStep(const Incoming &in) const
{
    if (in.action != QLatin1String("delete"))
        return Step::apply; // downloads skip files already complete
    const auto target = containedPath(m_dirs.media, textMember(in.metadata, "path").value_or(in.entityId));
    const QString local = target ? fileVersion(*target) : QString();
    if (local.isEmpty())
        return Step::nothing;
    return textOr(in.metadata, kBaseHash) == local ? Step::apply : Step::conflict;
}

// The version we hold, as the newest change that produced that text describes it (changes we
// only passed on do not count); the newest change when none matches.
ChangeApplier::Side ChangeApplier::localSide(const QString &entityType, const QString &entityId)
{
    const Json entries = m_ledger.getLatestLedgerEntries(entityType, entityId, 50);
    if (entries.empty())
        return Side{m_ledger.deviceId(), QString(), Json(nullptr), Json(nullptr)};
    QString held = isDraftType(entityType) ? fileVersion(m_dirs.draftFile(entityId)) : QString();
    if (isDraftType(entityType) && held.isEmpty())
        held = m_ledger.removedVersion(entityType, entityId);
    const Json *chosen = &entries.front();
    for (const Json &entry : entries) {
        const auto content = textMember(parseMetadata(member(entry, "metadata")), "content");
        if (content && textVersion(*content) == held) {
            chosen = &entry;
            break;
        }
    }
    const Json metadata = parseMetadata(member(*chosen, "metadata"));
    return Side{textOr(*chosen, "device_id", m_ledger.deviceId()),
                textMember(metadata, kOriginTime).value_or(textOr(*chosen, "timestamp")),
                member(*chosen, "checksum"), member(*chosen, "seq")};
}

void ChangeApplier::keepEditAgainstRemoval(const Incoming &in)
{
    consoleLine(QStringLiteral("[SYNC] Edit-vs-delete conflict on ") + in.entityId
                + QStringLiteral(" — keeping local edit"));
    const Side local = localSide(in.entityType, in.entityId);
    const qint64 id = m_ledger.recordConflict({QString(), in.entityId, in.entityType, local.checksum, local.device,
                                               local.seq, local.timestamp, in.remote.checksum, in.remote.device,
                                               in.remote.seq, in.remote.timestamp});
    m_ledger.resolveConflict(id, QStringLiteral("local_wins"));
}

Json ChangeApplier::openConflicts(const Incoming &in) const
{
    Json rows = Json::array();
    for (const Json &row : m_ledger.getUnresolvedConflicts()) {
        if (textOr(row, "entity_id") == in.entityId && textOr(row, "entity_type") == in.entityType)
            rows.push_back(row);
    }
    return rows;
}

void ChangeApplier::adoptResolution(const Incoming &in)
{
    const auto word = textMember(in.metadata, "conflict_resolution");
    if (!word)
        return;
    const bool settled = *word == QLatin1String("remote") || *word == QLatin1String("local")
        || *word == QLatin1String("merged");
    for (const Json &row : openConflicts(in)) {
        // The text is decided: our copy of the other version goes, on every server.
        const QString copy = textOr(row, "conflict_file");
        if (settled && !copy.isEmpty() && isDraftType(in.entityType)) {
            const QString base = fileVersion(m_dirs.draftFile(copy));
            if (!base.isEmpty() && QFile::remove(m_dirs.draftFile(copy)))
                m_ledger.recordSyncEntry(QStringLiteral("delete"), copy, in.entityType, Json{{kBaseHash, sstr(base)}});
        }
        m_ledger.resolveConflict(row.value("id", qint64(0)), *word);
    }
}

void ChangeApplier::recordRemoteChange(const QString &action, const QString &entityId, const QString &entityType,
                                       const Json &metadata, const Side &remote, const QString &peerId)
{
    const qint64 seq = m_ledger.recordSyncEntry(action, entityId, entityType, metadata,
                                                {storedText(remote.checksum), remote.device, std::nullopt});
    // Neither the sender nor the origin needs the entry back.
    m_ledger.markLedgerBatchSyncedTo({seq}, peerId);
    if (remote.device != peerId)
        m_ledger.markLedgerBatchSyncedTo({seq}, remote.device);
}

QCoro::Task<bool> ChangeApplier::applyByType(const QString &entityType, const QString &action,
                                             const QString &entityId, const Json &metadata,
                                             const SyncPeer &peer, const char *unknownLine)
{
    if (isDraftType(entityType)) {
        applyDraftChange(action, entityId, metadata);
        co_return true;
    }
    if (entityType == QLatin1String("media")) {
        co_await applyMediaChange(action, entityId, metadata, peer);
        co_return true;
    }
    consoleLine(QLatin1String(unknownLine) + entityType);
    co_return false;
}

void ChangeApplier::writeConflictCopy(const QString &entityType, const QString &copyName, const Json &metadata)
{
    const auto content = textMember(metadata, "content");
    if (entityType == QLatin1String("draft") && content)
        m_dirs.writeDraft(copyName, *content);
}

// The copy travels as a draft of its own, with its text, so every server ends up holding it.
void ChangeApplier::recordCopy(const QString &entityType, const QString &copyName, const QString &entityId,
                               const Json &extra)
{
    Json metadata = extra;
    metadata["conflict_for"] = sstr(entityId);
    metadata[kBaseHash] = "";
    if (const auto text = m_dirs.readDraft(copyName))
        metadata["content"] = sstr(*text);
    m_ledger.recordSyncEntry(QStringLiteral("create"), copyName, entityType, metadata);
}

bool ChangeApplier::resolveEditConflict(const QString &entityType, const QString &entityId, const Json &metadata,
                                        const QString &remoteAction, const Side &local, const Side &remote,
                                        const QString &peerId)
{
    auto recordConflict = [&](const QString &copyName) {
        return m_ledger.recordConflict({copyName, entityId, entityType, local.checksum, local.device, local.seq,
                                        local.timestamp, remote.checksum, remote.device, remote.seq,
                                        remote.timestamp});
    };

    if (m_conflictMode() == QLatin1String("flag")) {
        const QString copyName = conflictCopyName(entityId, remote.device, remote.timestamp);
        writeConflictCopy(entityType, copyName, metadata);
        recordConflict(copyName);
        recordCopy(entityType, copyName, entityId, Json{{"source_device", sstr(remote.device)}});
        consoleLine(QStringLiteral("[SYNC] Conflict flagged on ") + entityType + QLatin1Char(':') + entityId
                    + QStringLiteral(" (local: ") + local.timestamp + QStringLiteral(", remote: ")
                    + remote.timestamp + QLatin1Char(')'));
        return false;
    }

    // The device breaks a tie of times, so both sides of a conflict pick the same winner.
    const int order = compareTimestamps(local.timestamp, remote.timestamp);
    const bool localWins = order > 0 || (order == 0 && local.device >= remote.device);
    const Side &loser = localWins ? remote : local;
    const QString copyName = conflictCopyName(entityId, loser.device, loser.timestamp);
    const QString resolution = localWins ? QStringLiteral("local_wins") : QStringLiteral("remote_wins");
    bool copied = true;
    if (localWins) {
        writeConflictCopy(entityType, copyName, metadata);
        consoleLine(QStringLiteral("[SYNC] LWW: local wins on ") + entityId + QStringLiteral(" (saved remote as ")
                    + copyName + QLatin1Char(')'));
    } else {
        if (entityType == QLatin1String("draft")) {
            // A removed text stays where its removal put it: nothing to copy.
            copied = m_dirs.copyDraft(entityId, copyName);
            if (const auto content = textMember(metadata, "content"))
                m_dirs.writeDraft(entityId, *content);
        }
        consoleLine(QStringLiteral("[SYNC] LWW: remote wins on ") + entityId + QStringLiteral(" (saved local as ")
                    + copyName + QLatin1Char(')'));
        recordRemoteChange(remoteAction.isEmpty() ? QStringLiteral("update") : remoteAction, entityId, entityType,
                           metadata, remote, peerId);
    }
    if (copied)
        recordCopy(entityType, copyName, entityId,
                   Json{{"resolution", sstr(resolution)}, {"source_device", sstr(loser.device)}});
    m_ledger.resolveConflict(recordConflict(copied ? copyName : QString()), resolution);
    return !localWins;
}

void ChangeApplier::applyDraftChange(const QString &action, const QString &entityId, const Json &metadata)
{
    m_dirs.draftFile(entityId); // an unsafe id is an error of the entry whatever the action
    if (isEdit(action)) {
        if (const auto content = textMember(metadata, "content"))
            m_dirs.writeDraft(entityId, *content);
    } else if (action == QLatin1String("delete")) {
        m_dirs.moveDraftTo(m_dirs.trash, entityId);
    } else if (action == QLatin1String("archive")) {
        m_dirs.moveDraftTo(m_dirs.archive, entityId);
    }
}

QCoro::Task<void> ChangeApplier::applyMediaChange(QString action, QString entityId, Json metadata, SyncPeer peer)
{
    if (isEdit(action)) {
        const Json files = member(metadata, "files");
        if (!files.is_array())
            co_return;
        for (const Json &file : files) {
            const QString path = textOr(file, "path");
            if (path.isEmpty())
                continue;
            const auto target = containedPath(m_dirs.media, path);
            if (!target)
                continue;
            const Json size = member(file, "size");
            const qint64 expected = size.is_number_integer() ? size.get<qint64>() : -1;
            QDir().mkpath(QFileInfo(*target).absolutePath());
            const QFileInfo existing(*target);
            // A file edited in place may keep its size: the version, when the entry names it, decides.
            const auto version = textMember(file, kVersion);
            if (existing.exists() && existing.size() == expected && (!version || fileVersion(*target) == *version))
                continue;
            if (existing.exists() && version)
                QFile::remove(*target); // another version: fetched whole, not continued
            // A sender we do not call (a push from a device that is not our sync target) has no
            // address to fetch from; a failed fetch goes to the dead-letter queue, never as done.
            if (peer.host.isEmpty())
                throw MediaSenderUnreachable(("No address to fetch media from " + peer.deviceId).toStdString());
            // Arguments are built outside the co_await expression (GCC 12 mishandles temporaries there).
            const QString source = QStringLiteral("/api/sync/file?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
            const QString targetFile = *target;
            const bool fetched = co_await m_http.downloadFile(peer.host, peer.port, source, targetFile, peer.token);
            if (!fetched)
                throw std::runtime_error(("Download of " + path + " failed").toStdString());
        }
    } else if (action == QLatin1String("delete")) {
        const QString relative = textMember(metadata, "path").value_or(entityId);
        const auto target = containedPath(m_dirs.media, relative);
        if (target && QFileInfo(*target).isFile())
            QFile::remove(*target);
    }
}

QCoro::Task<void> ChangeApplier::applyIncomingChanges(Json changes, SyncPeer peer)
{
    QHash<QString, QString> latest;
    for (const Json &row : m_ledger.getChangesSince(std::nullopt)) {
        const QString key = textOr(row, "entity_type") + QStringLiteral("::") + textOr(row, "entity_id");
        const QString time = textOr(row, "timestamp");
        if (!latest.contains(key) || compareTimestamps(latest.value(key), time) < 0)
            latest.insert(key, time);
    }
    if (!changes.is_array())
        co_return;
    for (const Json &change : changes) {
        const QString entityType = textOr(change, "entity_type");
        const QString entityId = textOr(change, "entity_id");
        const QString action = textOr(change, "action");
        const QString timestamp = textOr(change, "timestamp");
        const Json metadata = parseMetadata(member(change, "metadata"));
        const QString key = entityType + QStringLiteral("::") + entityId;
        if (latest.contains(key) && compareTimestamps(latest.value(key), timestamp) >= 0)
            continue;
        // Our own change coming back, or a text we hold already: applying it again would only
        // rewrite the file and start another round.
        const QString origin = textMember(change, "device_id").value_or(peer.deviceId);
        if (origin == m_ledger.deviceId())
            continue;
        const auto content = textMember(metadata, "content");
        const bool same = isDraftType(entityType) && isEdit(action) && content && m_dirs.readDraft(entityId) == content;
        if (!same
            && !co_await applyByType(entityType, action, entityId, metadata, peer, "[--] Unknown entity type in sync: "))
            continue;
        m_ledger.insertReceivedChange(action, entityType, entityId, metadata, origin, peer.deviceId);
    }
}

void ChangeApplier::resolveConflict(qint64 conflictId, const QString &resolution,
                                    const std::optional<QString> &mergedContent)
{
    std::optional<Json> conflict;
    for (const Json &row : m_ledger.getUnresolvedConflicts()) {
        if (row.value("id", Json()).is_number_integer() && row["id"].get<qint64>() == conflictId)
            conflict = row;
    }
    if (!conflict)
        return;
    const QString entityId = textOr(*conflict, "entity_id");
    const QString entityType = textMember(*conflict, "entity_type").value_or(QStringLiteral("draft"));
    auto copyName = textMember(*conflict, "conflict_file");
    if (copyName && copyName->isEmpty())
        copyName.reset(); // a kept edit against a delete has no copy
    const QString base = fileVersion(m_dirs.draftFile(entityId));
    const QString copyBase = copyName ? fileVersion(m_dirs.draftFile(*copyName)) : QString();
    bool copyRemoved = false;
    auto removeCopy = [&] {
        if (copyName)
            copyRemoved = QFile::remove(m_dirs.draftFile(*copyName));
    };
    if (resolution == QLatin1String("remote") && copyName) {
        if (m_dirs.copyDraft(*copyName, entityId))
            removeCopy();
    } else if (resolution == QLatin1String("local") && copyName) {
        removeCopy();
    } else if (resolution == QLatin1String("merged") && mergedContent) {
        m_dirs.writeDraft(entityId, *mergedContent);
        removeCopy();
    }
    m_ledger.resolveConflict(conflictId, resolution);
    // Peers fast-forward to the outcome: the text built on what we held, and the copy gone.
    if (copyRemoved)
        m_ledger.recordSyncEntry(QStringLiteral("delete"), *copyName, entityType, Json{{kBaseHash, sstr(copyBase)}});
    Json metadata{{"conflict_resolution", sstr(resolution)}, {"conflict_id", conflictId}, {kBaseHash, sstr(base)}};
    if (const auto text = m_dirs.readDraft(entityId))
        metadata["content"] = sstr(*text);
    m_ledger.recordSyncEntry(QStringLiteral("update"), entityId, entityType, metadata);
}

} // namespace murvel::sync
