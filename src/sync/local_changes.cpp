// Changes made on this server (draft routes, jobs, uploads, offline drafts) enter the ledger when
// they happen, naming the version they replaced, so a peer pulling from us sees them whether or
// not we ever call out.
#include "common/console.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QFileInfo>

namespace murvel::sync {
namespace {

bool isEdit(const QString &action)
{
    return action == QLatin1String("create") || action == QLatin1String("update");
}

} // namespace

bool SyncService::alreadyRecorded(const QString &draft, const QString &version)
{
    if (m_settings.mode() != QLatin1String("hybrid"))
        return false;
    // Only our own newest entry: a peer's change we recorded without applying (the loser of a
    // conflict) does not describe the file.
    const auto latest = m_ledger.getLatestLedgerEntry(QStringLiteral("draft"), draft);
    if (!latest || textOr(*latest, "device_id") != m_ledger.deviceId())
        return false;
    const auto content = textMember(parseMetadata(latest->value("metadata", Json())), "content");
    return content && textVersion(*content) == version;
}

void SyncService::recordLocalChange(const QString &action, const QString &entityId, const QString &entityType,
                                    const Json &metadata)
{
    // The legacy exchange reads the change log: without a row there, an older remote change
    // would replace this one. Both rows go in one commit (one disk flush per change).
    m_ledger.inOneTransaction([&] {
        m_ledger.recordSyncEntry(action, entityId, entityType, metadata);
        if (m_settings.mode() != QLatin1String("hybrid"))
            m_ledger.insertChange(action, entityType, entityId, metadata);
    });
}

void SyncService::recordDraftChange(const QString &action, const QString &entityId, const QString &baseHash)
{
    Json metadata{{kBaseHash, sstr(baseHash)}};
    if (isEdit(action)) {
        const auto text = m_dirs.readDraft(entityId);
        if (!text || textVersion(*text) == baseHash || alreadyRecorded(entityId, textVersion(*text)))
            return; // nothing changed, or the disk notice of this very write came first
        metadata["content"] = sstr(*text);
        // A draft made again after a removal builds on the removed text, so peers take it as
        // the newer change rather than as one made beside that text.
        if (baseHash.isEmpty())
            metadata[kBaseHash] = sstr(m_ledger.removedVersion(QStringLiteral("draft"), entityId));
    }
    recordLocalChange(action, entityId, QStringLiteral("draft"), metadata);
}

void SyncService::recordMediaChange(const QString &action, const QString &relativePath, const QString &baseHash)
{
    Json metadata{{kBaseHash, sstr(baseHash)}, {"path", sstr(relativePath)}};
    if (isEdit(action)) {
        const QFileInfo file(QDir(m_dirs.media).filePath(relativePath));
        if (!file.isFile())
            return;
        const QString version = fileVersion(file.filePath());
        metadata["files"] =
            Json::array({Json{{"path", sstr(relativePath)}, {"size", file.size()}, {kVersion, sstr(version)}}});
    }
    recordLocalChange(action, relativePath, QStringLiteral("media"), metadata);
    adoptMediaFile(relativePath);
}

} // namespace murvel::sync
