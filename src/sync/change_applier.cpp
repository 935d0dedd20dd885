#include "change_applier.h"

#include "common/console.h"
#include "common/path_guard.h"
#include "sync_http_client.h"
#include "sync_ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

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
    return entityId + QStringLiteral(".conflict.") + device + QLatin1Char('.') + stamp;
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
    const QString entityType = textOr(entry, "entity_type");
    const QString entityId = textOr(entry, "entity_id");
    const QString remoteAction = textOr(entry, "action");
    const QString remoteTimestamp = textOr(entry, "timestamp");
    const QString origin = textMember(entry, "device_id").value_or(peer.deviceId);
    const Json metadata = parseMetadata(member(entry, "metadata"));
    const Side remote{origin, remoteTimestamp, member(entry, "checksum"), member(entry, "seq")};

    // Our own change coming back through a peer, or one the peer already gave us by push:
    // applying it again would only conflict with itself.
    if (origin == m_ledger.deviceId() || parseMetadata(member(entry, "synced_to")).contains(sstr(m_ledger.deviceId())))
        co_return;

    if (const auto local = m_ledger.getLatestLedgerEntry(entityType, entityId)) {
        const QString localAction = textOr(*local, "action");
        const QString localTimestamp = textOr(*local, "timestamp");
        if (isEdit(localAction) && isEdit(remoteAction) && localTimestamp != remoteTimestamp) {
            // The same text reached us by two routes: nothing to resolve.
            const auto content = textMember(metadata, "content");
            if (isDraftType(entityType) && content && m_dirs.readDraft(entityId) == content)
                co_return;
            const Side localSide{m_ledger.deviceId(), localTimestamp, member(*local, "checksum"),
                                 member(*local, "seq")};
            resolveEditConflict(entityType, entityId, metadata, remoteAction, localSide, remote, peer.deviceId);
            co_return;
        }
        if (isRemoval(localAction) && isEdit(remoteAction)) {
            consoleLine(QStringLiteral("[SYNC] Delete-vs-edit conflict on ") + entityId
                        + QStringLiteral(" — restoring with remote edit"));
        } else if (isEdit(localAction) && isRemoval(remoteAction)) {
            consoleLine(QStringLiteral("[SYNC] Edit-vs-delete conflict on ") + entityId
                        + QStringLiteral(" — keeping local edit"));
            co_return;
        } else if (!isEdit(localAction) && !isEdit(remoteAction) && localTimestamp >= remoteTimestamp) {
            co_return;
        }
    }

    if (!co_await applyByType(entityType, remoteAction, entityId, metadata, peer,
                              "[--] Unknown entity type in ledger sync: "))
        co_return;
    recordRemoteChange(remoteAction, entityId, entityType, metadata, remote, peer.deviceId);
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

void ChangeApplier::resolveEditConflict(const QString &entityType, const QString &entityId, const Json &metadata,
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
        m_ledger.recordSyncEntry(QStringLiteral("create"), copyName, entityType,
                                 Json{{"conflict_for", sstr(entityId)}, {"source_device", sstr(remote.device)}});
        consoleLine(QStringLiteral("[SYNC] Conflict flagged on ") + entityType + QLatin1Char(':') + entityId
                    + QStringLiteral(" (local: ") + local.timestamp + QStringLiteral(", remote: ")
                    + remote.timestamp + QLatin1Char(')'));
        return;
    }

    const bool localWins = local.timestamp >= remote.timestamp;
    const Side &loser = localWins ? remote : local;
    const QString copyName = conflictCopyName(entityId, loser.device, loser.timestamp);
    const QString resolution = localWins ? QStringLiteral("local_wins") : QStringLiteral("remote_wins");
    if (localWins) {
        writeConflictCopy(entityType, copyName, metadata);
        consoleLine(QStringLiteral("[SYNC] LWW: local wins on ") + entityId + QStringLiteral(" (saved remote as ")
                    + copyName + QLatin1Char(')'));
    } else {
        if (entityType == QLatin1String("draft")) {
            m_dirs.copyDraft(entityId, copyName);
            if (const auto content = textMember(metadata, "content"))
                m_dirs.writeDraft(entityId, *content);
        }
        consoleLine(QStringLiteral("[SYNC] LWW: remote wins on ") + entityId + QStringLiteral(" (saved local as ")
                    + copyName + QLatin1Char(')'));
        recordRemoteChange(remoteAction.isEmpty() ? QStringLiteral("update") : remoteAction, entityId, entityType,
                           metadata, remote, peerId);
    }
    m_ledger.recordSyncEntry(QStringLiteral("create"), copyName, entityType,
                             Json{{"conflict_for", sstr(entityId)},
                                  {"resolution", sstr(resolution)},
                                  {"source_device", sstr(loser.device)}});
    m_ledger.resolveConflict(recordConflict(copyName), resolution);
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
            if (existing.exists() && existing.size() == expected)
                continue;
            co_await m_http.downloadFile(peer.host, peer.port,
                                         QStringLiteral("/api/sync/file?path=")
                                             + QString::fromLatin1(QUrl::toPercentEncoding(path)),
                                         *target, peer.token);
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
        if (!latest.contains(key) || latest.value(key) < time)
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
        if (latest.contains(key) && !(latest.value(key) < timestamp))
            continue;
        if (!co_await applyByType(entityType, action, entityId, metadata, peer, "[--] Unknown entity type in sync: "))
            continue;
        m_ledger.insertChange(action, entityType, entityId, metadata);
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
    const auto copyName = textMember(*conflict, "conflict_file");
    auto removeCopy = [&] {
        if (copyName)
            QFile::remove(m_dirs.draftFile(*copyName));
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
    const QString entityType = textMember(*conflict, "entity_type").value_or(QStringLiteral("draft"));
    m_ledger.recordSyncEntry(QStringLiteral("update"), entityId, entityType,
                             Json{{"conflict_resolution", sstr(resolution)}, {"conflict_id", conflictId}});
}

} // namespace murvel::sync
