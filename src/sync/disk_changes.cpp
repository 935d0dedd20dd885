// Draft files changed on disk while the server runs (an editor saving, a file removed by hand)
// enter the ledger like a route's change, so peers get them and a concurrent peer edit becomes a
// listed conflict instead of silently replacing them. Files this server wrote itself are already
// recorded: their version equals the newest recorded one, and they are neither recorded again
// nor echoed back.
#include "common/console.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace murvel::sync {
namespace {

// How close to the moment it was seen a file may have been written and still count as settled.
constexpr qint64 kRacyMarginMs = 2000;

} // namespace

void SyncService::noticeLibraryChange(const QString &path)
{
    if (noticeMediaChange(path))
        return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || path.left(slash) != QDir::cleanPath(m_dirs.drafts))
        return;
    const QString name = path.mid(slash + 1);
    if (!isDraftFileName(name))
        return;
    m_diskChanges.insert(name);
    startDiskSettleTimer();
}

void SyncService::startDiskSettleTimer()
{
    if (!m_diskSettleTimer) {
        m_diskSettleTimer = std::make_unique<QTimer>();
        m_diskSettleTimer->setSingleShot(true);
        connect(m_diskSettleTimer.get(), &QTimer::timeout, this, &SyncService::recordDiskChanges);
    }
    m_diskSettleTimer->start(std::max(0, m_settings.diskSettleMs));
}

void SyncService::recordDiskChanges()
{
    if (m_settings.pollLibrary)
        m_settings.pollLibrary(); // notices queued by the kernel but not yet read
    if (m_diskSettleTimer)
        m_diskSettleTimer->stop();
    const QSet<QString> drafts = std::exchange(m_diskChanges, {});
    recordInBatches(drafts, [&](const QString &draft) { recordDiskChange(draft); });
    const QSet<QString> media = std::exchange(m_mediaChanges, {});
    recordInBatches(media, [&](const QString &file) { recordMediaDiskChange(file); });
}

void SyncService::recordInBatches(const QSet<QString> &names, const std::function<void(const QString &)> &record)
{
    // A folder of notes copied in at once (or found at start) is one commit per batch, not one
    // disk flush per file.
    constexpr int kChangesPerCommit = 500;
    auto next = names.cbegin();
    while (next != names.cend()) {
        recordNoticed(QStringLiteral("the changes found on disk"), [&] {
            m_ledger.inOneTransaction([&] {
                for (int inBatch = 0; next != names.cend() && inBatch < kChangesPerCommit; ++next, ++inBatch)
                    recordNoticed(*next, [&] { record(*next); });
                // What was seen goes in the same commit as what it recorded: after a crash, the
                // next change of a file builds on the version the ledger holds.
                saveSeenFiles();
            });
        });
    }
}

void SyncService::recordNoticed(const QString &what, const std::function<void()> &record)
{
    try {
        record();
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not record ") + what + QStringLiteral(": ")
                    + QString::fromUtf8(e.what()));
    }
}

void SyncService::adoptDiskVersion(const QString &draft)
{
    if (m_settings.pollLibrary)
        m_settings.pollLibrary();
    m_diskChanges.remove(draft);
    seeDraft(draft);
}

SeenFile seeFileNow(const QString &path)
{
    SeenFile seen{-1, 0, fileVersion(path)};
    // A file seen while it may still be written in the same clock tick is hashed again at the
    // next start: an edit within that tick would keep its size and time.
    const auto stamp = fileStamp(path);
    if (stamp && stamp->mtimeMs < fileClockNowMs() - kRacyMarginMs) {
        seen.size = stamp->size;
        seen.mtimeMs = stamp->mtimeMs;
    }
    return seen;
}

bool unchangedSince(const SeenFile &seen, const QString &path)
{
    const auto now = fileStamp(path);
    return seen.size >= 0 && now && seen.size == now->size && seen.mtimeMs == now->mtimeMs;
}

SeenFile SyncService::seeDraft(const QString &draft)
{
    const SeenFile seen = seeFileNow(m_dirs.draftFile(draft));
    m_diskSeen.insert(draft, seen);
    m_diskSeenDirty.insert(draft);
    return seen;
}

void SyncService::saveSeenFiles()
{
    if (m_diskSeenDirty.isEmpty() && m_mediaSeenDirty.isEmpty())
        return;
    auto dirtyOf = [](const QHash<QString, SeenFile> &seen, const QSet<QString> &dirty) {
        QHash<QString, SeenFile> changed;
        for (const QString &name : dirty)
            changed.insert(name, seen.value(name));
        return changed;
    };
    try {
        m_ledger.inOneTransaction([&] {
            m_ledger.saveSeenFiles(QStringLiteral("draft"), dirtyOf(m_diskSeen, m_diskSeenDirty));
            m_ledger.saveSeenFiles(QStringLiteral("media"), dirtyOf(m_mediaSeen, m_mediaSeenDirty));
        });
        m_diskSeenDirty.clear();
        m_mediaSeenDirty.clear();
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not keep the files seen on disk: ")
                    + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SyncService::applyEntry(Json entry, SyncPeer peer)
{
    recordDiskChanges();
    const bool media = entry.is_object() && textOr(entry, "entity_type") == QLatin1String("media");
    const Json metadata = media ? parseMetadata(entry.value("metadata", Json())) : Json::object();
    co_await m_applier.applyLedgerEntry(std::move(entry), std::move(peer));
    // The files fetched or removed for a peer are not edits of ours, whatever the entry names.
    if (media) {
        const Json files = metadata.value("files", Json::array());
        for (const Json &file : files.is_array() ? files : Json::array())
            adoptMediaFile(textOr(file, "path"));
        if (const auto path = textMember(metadata, "path"))
            adoptMediaFile(*path);
    }
    recordDiskChanges();
}

QCoro::Task<void> SyncService::applyChangeRows(Json changes, SyncPeer peer)
{
    recordDiskChanges();
    co_await m_applier.applyIncomingChanges(std::move(changes), std::move(peer));
    recordDiskChanges();
}

void SyncService::recordDiskChange(const QString &draft)
{
    const std::optional<QString> seen =
        m_diskSeen.contains(draft) ? std::optional(m_diskSeen.value(draft).version) : std::nullopt;
    const QString onDisk = seeDraft(draft).version;
    if (seen == onDisk)
        return; // touched, not changed
    const bool legacy = m_settings.mode() != QLatin1String("hybrid");
    const QString recorded = m_ledger.recordedVersion(QStringLiteral("draft"), draft, legacy).value_or(QString());
    if (onDisk == recorded)
        return; // our own write (a route, an applied peer change), recorded already
    // Built on what was on disk before; a draft never seen knows only the ledger.
    const QString base = seen.value_or(recorded);
    if (onDisk.isEmpty()) {
        if (!base.isEmpty())
            recordDraftChange(removalOnDisk(draft, base), draft, base);
        return;
    }
    recordDraftChange(base.isEmpty() ? QStringLiteral("create") : QStringLiteral("update"), draft, base);
}

// A draft moved by hand into the archive folder is archived; anything else that took it away
// (removed, moved to the trash or elsewhere) deleted it.
QString SyncService::removalOnDisk(const QString &draft, const QString &base) const
{
    const QString archived = QDir(m_dirs.archive).filePath(QFileInfo(m_dirs.draftFile(draft)).fileName());
    return fileVersion(archived) == base ? QStringLiteral("archive") : QStringLiteral("delete");
}

} // namespace murvel::sync
