// Differences between the drafts folder and what this server last saw of it, found without the
// library watcher: edits made while the server was stopped, and notices the watcher lost.
#include "common/console.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QDirIterator>

namespace murvel::sync {
namespace {

bool unchangedSince(const SeenFile &seen, const std::optional<FileStamp> &now)
{
    return seen.size >= 0 && now && seen.size == now->size && seen.mtimeMs == now->mtimeMs;
}

} // namespace

void SyncService::scanLibrary()
{
    recordDiskChanges(); // notices already queued are decided first
    QSet<QString> present;
    const QString folder = QDir::cleanPath(m_dirs.drafts) + QLatin1Char('/');
    for (QDirIterator it(m_dirs.drafts, QDir::Files | QDir::Hidden); it.hasNext();) {
        it.next();
        const QString name = it.fileName();
        if (!isDraftFileName(name))
            continue;
        present.insert(name);
        const auto seen = m_diskSeen.constFind(name);
        if (seen == m_diskSeen.cend() || !unchangedSince(*seen, fileStamp(folder + name)))
            m_diskChanges.insert(name);
    }
    // Gone since: seen here last time, or left in place by the ledger's newest entry.
    for (auto it = m_diskSeen.cbegin(); it != m_diskSeen.cend(); ++it)
        if (!it->version.isEmpty() && !present.contains(it.key()))
            m_diskChanges.insert(it.key());
    try {
        for (const QString &draft : m_ledger.liveEntities(QStringLiteral("draft")))
            if (isDraftFileName(draft) && !present.contains(draft))
                m_diskChanges.insert(draft);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not list its drafts: ") + QString::fromUtf8(e.what()));
    }
    recordDiskChanges();
    saveSeenDrafts();
}

} // namespace murvel::sync
