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

#include <algorithm>
#include <utility>

namespace murvel::sync {

void SyncService::noticeLibraryChange(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || path.left(slash) != QDir::cleanPath(m_dirs.drafts))
        return;
    const QString name = path.mid(slash + 1);
    // Editors' swap, backup and temporary files are not drafts.
    if (!name.endsWith(QLatin1String(".md")) || name.startsWith(QLatin1Char('.')))
        return;
    m_diskChanges.insert(name);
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
    // A folder of notes copied in at once is one commit per batch, not one disk flush per file.
    constexpr int kChangesPerCommit = 500;
    auto next = drafts.cbegin();
    while (next != drafts.cend()) {
        m_ledger.inOneTransaction([&] {
            for (int inBatch = 0; next != drafts.cend() && inBatch < kChangesPerCommit; ++next, ++inBatch)
                recordDiskChangeOrSay(*next);
        });
    }
}

void SyncService::recordDiskChangeOrSay(const QString &draft)
{
    try {
        recordDiskChange(draft);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not record ") + draft + QStringLiteral(": ")
                    + QString::fromUtf8(e.what()));
    }
}

void SyncService::adoptDiskVersion(const QString &draft)
{
    if (m_settings.pollLibrary)
        m_settings.pollLibrary();
    m_diskChanges.remove(draft);
    m_diskVersions.insert(draft, fileVersion(m_dirs.draftFile(draft)));
}

QCoro::Task<void> SyncService::applyEntry(Json entry, SyncPeer peer)
{
    recordDiskChanges();
    co_await m_applier.applyLedgerEntry(std::move(entry), std::move(peer));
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
    const QString onDisk = fileVersion(m_dirs.draftFile(draft));
    const std::optional<QString> seen =
        m_diskVersions.contains(draft) ? std::optional(m_diskVersions.value(draft)) : std::nullopt;
    if (seen == onDisk)
        return; // touched, not changed
    const bool legacy = m_settings.mode() != QLatin1String("hybrid");
    const QString recorded = m_ledger.recordedVersion(QStringLiteral("draft"), draft, legacy).value_or(QString());
    m_diskVersions.insert(draft, onDisk);
    if (onDisk == recorded)
        return; // our own write (a route, an applied peer change), recorded already
    // Built on what was on disk before; the first notice since start knows only the ledger.
    const QString base = seen.value_or(recorded);
    if (onDisk.isEmpty()) {
        if (!base.isEmpty())
            recordDraftChange(QStringLiteral("delete"), draft, base);
        return;
    }
    recordDraftChange(base.isEmpty() ? QStringLiteral("create") : QStringLiteral("update"), draft, base);
}

} // namespace murvel::sync
