/*
 * Applies changes received from sync peers to local draft and media files and records them in the
 * sync ledger. applyLedgerEntry drops echoes of our own changes and repeats of an origin change
 * already applied, then routes each entry either by ancestry, when drafts or media carry a base
 * hash, or by comparing timestamps. Both routes end in applyByType, which touches files, and
 * recordRemoteChange, which records the entry again so it is relayed on. Conflicting edits are
 * flagged or settled last-writer-wins through a ConflictFiles bundle of callbacks that name, write
 * and copy the losing version. applyIncomingChanges handles a plainer change list, checked against
 * the newest local timestamp of each entity.
 */
#include "change_applier.h"

#include "common/console.h"
#include "common/path_guard.h"
#include "media_files.h"
#include "set_claim.h"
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

// A missing key gives JSON null rather than throwing, so an absent checksum or seq is simply
// passed on as null.
Json member(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

} // namespace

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
    // The throw comes before any claim is taken, so nothing has to be released.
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
    // Claimed before the first wait: the other route skips it while this one fetches its file.
    // A failed application frees the claim, and its route retries it.
    std::optional<SetClaim<QPair<QString, qint64>>> claim;
    // Only entries with an origin sequence are claimed and deduplicated; entries without one are
    // applied every time they arrive.
    if (origin.seq) {
        claim.emplace(m_applying, qMakePair(origin.device, *origin.seq));
        // Another route already holds the same (device, seq) pair, so this route leaves the entry
        // to it.
        if (!claim->held())
            co_return;
    }

    Incoming in{textOr(entry, "entity_type"), textOr(entry, "entity_id"), textOr(entry, "action"),
                withOrigin(metadata, origin),
                Side{origin.device, textOr(entry, "timestamp"), member(entry, "checksum"), member(entry, "seq")}};
    // The ancestry route needs both a base hash and a draft, package or media type; every other
    // entry, including those without a base hash, is decided by time.
    const bool byAncestry = metadata.contains(kBaseHash)
        && (isDraftType(in.entityType) || in.entityType == QLatin1String("media"));
    if (byAncestry) {
        // The ancestry route compares and records the origin's time instead of the entry's own
        // timestamp.
        in.remote.timestamp = origin.time;
        co_await applyByAncestry(in, peer);
    } else {
        co_await applyByTime(in, peer);
    }
    // Marked only after application finished without throwing; a failure leaves the pair unmarked,
    // so a later delivery of the same change is not skipped.
    if (origin.seq)
        m_ledger.markOriginSeen(origin.device, *origin.seq);
}

// Entries of older peers: decided by comparing recording times.
QCoro::Task<void> ChangeApplier::applyByTime(Incoming in, SyncPeer peer)
{
    // With no local history for the entity, the remote change is applied directly.
    if (const auto local = m_ledger.getLatestLedgerEntry(in.entityType, in.entityId)) {
        const QString localAction = textOr(*local, "action");
        const QString localTimestamp = textOr(*local, "timestamp");
        const int order = compareTimestamps(localTimestamp, in.remote.timestamp);
        // Two edits with identical timestamps are not treated as a conflict here: no branch below
        // matches them, so the remote edit is applied.
        if (isEdit(localAction) && isEdit(in.action) && order != 0) {
            // The same text reached us by two routes: nothing to resolve.
            const auto content = textMember(in.metadata, "content");
            // The remote text already equals our draft file, so it returns without writing or
            // recording anything.
            if (isDraftType(in.entityType) && content && m_dirs.readDraft(in.entityId) == content)
                co_return;
            const Side localSide{m_ledger.deviceId(), localTimestamp, member(*local, "checksum"),
                                 member(*local, "seq")};
            resolveEditConflict(in.entityType, in.entityId, in.metadata, in.action, localSide, in.remote,
                                peer.deviceId, draftConflictFiles(in.entityType, in.entityId, in.metadata));
            co_return;
        }
        if (isRemoval(localAction) && isEdit(in.action)) {
            // The remote edit wins over our removal: after logging, control falls through to apply
            // it, restoring the entity.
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
    // Unknown entity types are neither recorded nor relayed.
    if (!known)
        co_return;
    recordRemoteChange(in.action, in.entityId, in.entityType, in.metadata, in.remote, peer.deviceId);
}

QCoro::Task<void> ChangeApplier::applyByAncestry(Incoming in, SyncPeer peer)
{
    // No co_await inside a switch: GCC 12 resumes such coroutines into a dead frame.
    const bool media = in.entityType == QLatin1String("media");
    // The step is decided synchronously, before any suspension, from the files and ledger as they
    // are now.
    const Step step = media ? mediaStep(in) : draftStep(in);
    if (step == Step::conflict) {
        if (isEdit(in.action)) {
            bool remoteWon = false;
            if (media) {
                remoteWon = co_await resolveMediaConflict(in, peer);
            } else {
                const Side local = localSide(in.entityType, in.entityId);
                remoteWon = resolveEditConflict(in.entityType, in.entityId, in.metadata, in.action, local, in.remote,
                                                peer.deviceId, draftConflictFiles(in.entityType, in.entityId, in.metadata));
            }
            // A winning remote change was already recorded by the resolver; returning here also
            // skips adoptResolution.
            if (remoteWon)
                co_return; // the remote change won and is recorded
        } else {
            // A remote removal against our edit: our text stays, and the conflict is recorded
            // already resolved as local_wins.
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
        // Only logs: the draft file is missing and its latest ledger action is a removal; the edit
        // still applies below.
        if (!media && isEdit(in.action) && !m_dirs.readDraft(in.entityId)) {
            const auto latest = m_ledger.getLatestLedgerEntry(in.entityType, in.entityId);
            if (latest && isRemoval(textOr(*latest, "action")))
                consoleLine(QStringLiteral("[SYNC] Delete-vs-edit conflict on ") + in.entityId
                            + QStringLiteral(" — restoring with remote edit"));
        }
        co_await applyAndRecord(in, peer);
    }
    // Reached for both the nothing and apply steps, so a resolution carried by the entry settles
    // our open conflicts either way.
    adoptResolution(in);
}

ChangeApplier::Step ChangeApplier::draftStep(const Incoming &in) const
{
    // An empty version is read as "no draft file held".
    const QString local = fileVersion(m_dirs.draftFile(in.entityId));
    const QString base = textOr(in.metadata, kBaseHash);
    if (isEdit(in.action)) {
        const auto content = textMember(in.metadata, "content");
        // An edit without content, or one whose text hashes to what we hold, needs no change.
        if (!content || textVersion(*content) == local)
            return Step::nothing;
        // The remote edit was built on exactly the version we hold, so it fast-forwards.
        if (base == local && !local.isEmpty())
            return Step::apply;
        if (local.isEmpty()) {
            // A removed draft keeps its last version: an edit built on it comes back (it also
            // undoes the removal), but one made beside it conflicts with it as with a held text,
            // whether the removal reached us before or after the edit.
            const QString removed = m_ledger.removedVersion(in.entityType, in.entityId);
            // With no removed version on record, or an edit built on the removed one, the edit
            // applies and brings the draft back.
            if (removed.isEmpty() || base == removed)
                return Step::apply;
            if (textVersion(*content) == removed)
                return Step::nothing;
        }
        // A resolution made elsewhere settles the same conflict we flagged here.
        if (in.metadata.contains("conflict_resolution") && !openConflicts(in).empty())
            return Step::apply;
        // Any other edit is a conflict, unless our file already descends from the incoming
        // version.
        return !local.isEmpty() && supersededHere(in, textVersion(*content), local) ? Step::nothing : Step::conflict;
    }
    if (isRemoval(in.action) || in.action == QLatin1String("archive")) {
        if (local.isEmpty())
            return Step::nothing;
        // A removal or archive applies only when it was made against the version we hold; removing
        // a text we changed since is a conflict.
        return base == local ? Step::apply : Step::conflict;
    }
    // Other actions apply without any ancestry check.
    return Step::apply;
}

// The version of the text or recording an entry leaves behind ("" when it names none).
QString ChangeApplier::versionMadeBy(const QString &entityType, const QString &entityId, const Json &metadata)
{
    if (entityType == QLatin1String("media")) {
        // Without a "path" in the metadata, the entity id names the media file.
        const auto file = versionedMediaFile(metadata, textMember(metadata, "path").value_or(entityId));
        return file ? textOr(*file, kVersion) : QString();
    }
    const auto content = textMember(metadata, "content");
    return content ? textVersion(*content) : QString();
}

// True when what we hold was built, in one or more steps, on `version`: the incoming text is one
// we already moved past (a peer that took it for its newest, after a crash or a relay), so there
// is nothing to resolve and our newer text must not become a copy.
bool ChangeApplier::supersededHere(const Incoming &in, const QString &version, const QString &local) const
{
    // Ancestry links are gathered only from the newest 200 ledger entries of this entity.
    constexpr qint64 kHistory = 200;
    VersionBases basesOf;
    for (const Json &entry : m_ledger.getLatestLedgerEntries(in.entityType, in.entityId, kHistory)) {
        const Json metadata = parseMetadata(member(entry, "metadata"));
        const QString made = versionMadeBy(in.entityType, in.entityId, metadata);
        const auto base = textMember(metadata, kBaseHash);
        // Entries that name no version or have no base add no link to the map.
        if (!made.isEmpty() && base && !base->isEmpty())
            basesOf.insert(made, *base);
    }
    return builtOn(basesOf, local, version);
}

// The version we hold, as the newest change that produced that text describes it (changes we
// only passed on do not count); the newest change when none matches.
ChangeApplier::Side ChangeApplier::localSide(const QString &entityType, const QString &entityId)
{
    const Json entries = m_ledger.getLatestLedgerEntries(entityType, entityId, 50);
    // With no history, the side carries our device, an empty time and null checksum and seq.
    if (entries.empty())
        return Side{m_ledger.deviceId(), QString(), Json(nullptr), Json(nullptr)};
    const QString held = heldVersion(entityType, entityId);
    const bool media = entityType == QLatin1String("media");
    const Json *chosen = &entries.front();
    // Media versions come from the versioned file entry and draft versions from hashing the
    // content; the loop stops at the first entry whose version equals the one held.
    for (const Json &entry : entries) {
        const Json metadata = parseMetadata(member(entry, "metadata"));
        const auto content = textMember(metadata, "content");
        const auto file = media ? versionedMediaFile(metadata, entityId) : std::nullopt;
        const QString version = file ? textOr(*file, kVersion) : content ? textVersion(*content) : QString();
        if (!version.isEmpty() && version == held) {
            chosen = &entry;
            break;
        }
    }
    const Json metadata = parseMetadata(member(*chosen, "metadata"));
    // A missing device_id defaults to ours, and the origin time in the metadata is preferred over
    // the entry's timestamp.
    return Side{textOr(*chosen, "device_id", m_ledger.deviceId()),
                textMember(metadata, kOriginTime).value_or(textOr(*chosen, "timestamp")),
                member(*chosen, "checksum"), member(*chosen, "seq")};
}

QString ChangeApplier::heldVersion(const QString &entityType, const QString &entityId) const
{
    if (entityType == QLatin1String("media"))
        return fileVersion(mediaFile(entityId));
    if (!isDraftType(entityType))
        return {};
    const QString held = fileVersion(m_dirs.draftFile(entityId));
    // A removed draft reports the version recorded at its removal, so it still has a version to
    // compare against.
    return held.isEmpty() ? m_ledger.removedVersion(entityType, entityId) : held;
}

void ChangeApplier::keepEditAgainstRemoval(const Incoming &in)
{
    consoleLine(QStringLiteral("[SYNC] Edit-vs-delete conflict on ") + in.entityId
                + QStringLiteral(" — keeping local edit"));
    const Side local = localSide(in.entityType, in.entityId);
    // The empty copy name marks a conflict with no copy; resolveConflict in this class treats an
    // empty name as no copy.
    const qint64 id = m_ledger.recordConflict({QString(), in.entityId, in.entityType, local.checksum, local.device,
                                               local.seq, local.timestamp, in.remote.checksum, in.remote.device,
                                               in.remote.seq, in.remote.timestamp});
    // Resolved at once, so it never shows up among the open conflicts.
    m_ledger.resolveConflict(id, QStringLiteral("local_wins"));
}

Json ChangeApplier::openConflicts(const Incoming &in) const
{
    Json rows = Json::array();
    for (const Json &row : m_ledger.getUnresolvedConflicts()) {
        // Scans every unresolved conflict and keeps those matching both id and type.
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
    // Other words still resolve the rows but keep the copy file.
    const bool settled = *word == QLatin1String("remote") || *word == QLatin1String("local")
        || *word == QLatin1String("merged");
    for (const Json &row : openConflicts(in)) {
        // The text is decided: our copy of the other version goes, on every server.
        const QString copy = textOr(row, "conflict_file");
        if (settled && !copy.isEmpty() && (isDraftType(in.entityType) || in.entityType == QLatin1String("media")))
            removeCopy(in.entityType, copy);
        // A row without an id passes 0.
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
    // Avoids marking the same peer twice when the sender is the origin.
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
    // The prefix tells the two callers' log lines apart.
    consoleLine(QLatin1String(unknownLine) + entityType);
    co_return false;
}

void ChangeApplier::writeConflictCopy(const QString &entityType, const QString &copyName, const Json &metadata)
{
    const auto content = textMember(metadata, "content");
    // Only the "draft" type gets a copy file here; package and media entries write none.
    if (entityType == QLatin1String("draft") && content)
        m_dirs.writeDraft(copyName, *content);
}

// The copy travels as a draft of its own, with its text, so every server ends up holding it.
void ChangeApplier::recordCopy(const QString &entityType, const QString &copyName, const QString &entityId,
                               const Json &extra, const ConflictFiles &files)
{
    Json metadata = extra;
    metadata.update(files.copyContent(copyName));
    metadata["conflict_for"] = sstr(entityId);
    // An empty base: on a server holding neither a draft of this name nor a removed version of it,
    // draftStep applies the copy as new.
    metadata[kBaseHash] = "";
    m_ledger.recordSyncEntry(QStringLiteral("create"), copyName, entityType, metadata);
}

ChangeApplier::ConflictFiles ChangeApplier::draftConflictFiles(const QString &entityType, const QString &entityId,
                                                               const Json &metadata)
{
    const bool draft = entityType == QLatin1String("draft");
    // The callbacks capture this and copies of the id, type and metadata, so the bundle must not
    // outlive this applier.
    return ConflictFiles{
        [entityId](const Side &owner) { return conflictCopyName(entityId, owner.device, owner.timestamp); },
        [this, entityType, metadata](const QString &copy) { writeConflictCopy(entityType, copy, metadata); },
        // A removed text stays where its removal put it: nothing to copy.
        [this, draft, entityId](const QString &copy) { return !draft || m_dirs.copyDraft(entityId, copy); },
        [this, draft, entityId, metadata] {
            const auto content = textMember(metadata, "content");
            if (draft && content)
                m_dirs.writeDraft(entityId, *content);
        },
        [this](const QString &copy) {
            const auto text = m_dirs.readDraft(copy);
            return text ? Json{{"content", sstr(*text)}} : Json::object();
        }};
}

bool ChangeApplier::resolveEditConflict(const QString &entityType, const QString &entityId, const Json &metadata,
                                        const QString &remoteAction, const Side &local, const Side &remote,
                                        const QString &peerId, const ConflictFiles &files)
{
    auto recordConflict = [&](const QString &copyName) {
        return m_ledger.recordConflict({copyName, entityId, entityType, local.checksum, local.device, local.seq,
                                        local.timestamp, remote.checksum, remote.device, remote.seq,
                                        remote.timestamp});
    };

    // In "flag" mode the remote text is kept as a copy and the conflict stays open while our text
    // is untouched; returning false tells callers the remote did not win.
    if (m_conflictMode() == QLatin1String("flag")) {
        const QString copyName = files.copyName(remote);
        files.keepRemoteAsCopy(copyName);
        recordConflict(copyName);
        recordCopy(entityType, copyName, entityId, Json{{"source_device", sstr(remote.device)}}, files);
        consoleLine(QStringLiteral("[SYNC] Conflict flagged on ") + entityType + QLatin1Char(':') + entityId
                    + QStringLiteral(" (local: ") + local.timestamp + QStringLiteral(", remote: ")
                    + remote.timestamp + QLatin1Char(')'));
        return false;
    }

    // The device breaks a tie of times, so both sides of a conflict pick the same winner.
    const int order = compareTimestamps(local.timestamp, remote.timestamp);
    // Example: equal timestamps with local device "b" and remote "a" give local wins because "b"
    // >= "a"; identical devices also favour local.
    const bool localWins = order > 0 || (order == 0 && local.device >= remote.device);
    const Side &loser = localWins ? remote : local;
    const QString copyName = files.copyName(loser);
    const QString resolution = localWins ? QStringLiteral("local_wins") : QStringLiteral("remote_wins");
    // Stays true when local wins; keepLocalAsCopy can report failure, and then no copy entry is
    // recorded and the conflict gets an empty copy name.
    bool copied = true;
    if (localWins) {
        files.keepRemoteAsCopy(copyName);
        consoleLine(QStringLiteral("[SYNC] LWW: local wins on ") + entityId + QStringLiteral(" (saved remote as ")
                    + copyName + QLatin1Char(')'));
    } else {
        copied = files.keepLocalAsCopy(copyName);
        // Our text is saved as the copy before the remote text overwrites it.
        files.takeRemote();
        consoleLine(QStringLiteral("[SYNC] LWW: remote wins on ") + entityId + QStringLiteral(" (saved local as ")
                    + copyName + QLatin1Char(')'));
        // An empty remote action is recorded as "update".
        recordRemoteChange(remoteAction.isEmpty() ? QStringLiteral("update") : remoteAction, entityId, entityType,
                           metadata, remote, peerId);
    }
    if (copied)
        recordCopy(entityType, copyName, entityId,
                   Json{{"resolution", sstr(resolution)}, {"source_device", sstr(loser.device)}}, files);
    // The conflict is recorded after the file work and resolved at once with the last-writer-wins
    // word.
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

QCoro::Task<void> ChangeApplier::applyIncomingChanges(Json changes, SyncPeer peer)
{
    QHash<QString, QString> latest;
    // Builds the newest local timestamp for each "type::id" key across all ledger changes, before
    // the input is checked to be an array.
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
        // A change no newer than our newest one for the entity is skipped: local 10:05 and
        // incoming 10:05 skip it.
        if (latest.contains(key) && compareTimestamps(latest.value(key), timestamp) >= 0)
            continue;
        // Our own change coming back, or a text we hold already: applying it again would only
        // rewrite the file and start another round.
        const QString origin = textMember(change, "device_id").value_or(peer.deviceId);
        if (origin == m_ledger.deviceId())
            continue;
        const auto content = textMember(metadata, "content");
        // A draft edit whose text we already hold is not rewritten but is still recorded as
        // received.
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
        // Every row is scanned; if ids repeated, the last match would win.
        if (row.value("id", Json()).is_number_integer() && row["id"].get<qint64>() == conflictId)
            conflict = row;
    }
    if (!conflict)
        return;
    const QString entityId = textOr(*conflict, "entity_id");
    // Rows without a type are taken as drafts.
    const QString entityType = textMember(*conflict, "entity_type").value_or(QStringLiteral("draft"));
    const bool media = entityType == QLatin1String("media");
    auto copyName = textMember(*conflict, "conflict_file");
    if (copyName && copyName->isEmpty())
        copyName.reset(); // a kept edit against a delete has no copy
    const QString target = entityFile(entityType, entityId);
    const QString base = fileVersion(target);
    bool copyDone = false; // the copy's version is taken or dropped
    // "remote": the copy holds the other version and is put over the target; a media copy only
    // when its file exists.
    if (resolution == QLatin1String("remote") && copyName) {
        if (media && QFileInfo(entityFile(entityType, *copyName)).isFile()) {
            copyFileOver(entityFile(entityType, *copyName), target);
            copyDone = true;
        } else if (!media) {
            copyDone = m_dirs.copyDraft(*copyName, entityId);
        }
    } else if (resolution == QLatin1String("local") && copyName) {
        // "local": nothing is written; the copy is simply dropped below.
        copyDone = true;
    } else if (resolution == QLatin1String("merged") && mergedContent && !media) {
        m_dirs.writeDraft(entityId, *mergedContent);
        copyDone = true;
    }
    // The conflict is resolved even when the file work above did nothing.
    m_ledger.resolveConflict(conflictId, resolution);
    // Peers fast-forward to the outcome: the version built on what we held, and the copy gone.
    if (copyDone && copyName)
        removeCopy(entityType, *copyName);
    // The base is the version before this resolution, read before any file was written, so peers
    // see the update as built on what we held.
    Json metadata{{"conflict_resolution", sstr(resolution)}, {"conflict_id", conflictId}, {kBaseHash, sstr(base)}};
    if (media) {
        // A media target that is missing records no update.
        if (!QFileInfo(target).isFile())
            return;
        metadata["path"] = sstr(entityId);
        metadata["files"] = Json::array(
            {Json{{"path", sstr(entityId)}, {"size", QFileInfo(target).size()}, {kVersion, sstr(fileVersion(target))}}});
    } else if (const auto text = m_dirs.readDraft(entityId)) {
        metadata["content"] = sstr(*text);
    }
    m_ledger.recordSyncEntry(QStringLiteral("update"), entityId, entityType, metadata);
}

QString ChangeApplier::entityFile(const QString &entityType, const QString &entityId) const
{
    return entityType == QLatin1String("media") ? mediaFile(entityId) : m_dirs.draftFile(entityId);
}

void ChangeApplier::removeCopy(const QString &entityType, const QString &copy)
{
    const QString file = entityFile(entityType, copy);
    const QString base = fileVersion(file);
    // With no file, or a failed removal, no delete entry is recorded and peers are not told.
    if (base.isEmpty() || !QFile::remove(file))
        return;
    // The delete carries the copy's version as its base, so a receiver applies it only when it
    // holds that same version; otherwise draftStep makes it a conflict.
    Json metadata{{kBaseHash, sstr(base)}};
    if (entityType == QLatin1String("media"))
        metadata["path"] = sstr(copy);
    m_ledger.recordSyncEntry(QStringLiteral("delete"), copy, entityType, metadata);
}

} // namespace murvel::sync
