// Differences between the drafts folder and what this server last saw of it, found without the
// library watcher: edits made while the server was stopped, and notices the watcher lost.
#include "common/console.h"
#include "sync_service.h"

#include <QDir>
#include <QFileInfo>

namespace murvel::sync {
namespace {

bool unchangedSince(const SeenFile &seen, const QFileInfo &file)
{
    return seen.mtimeMs >= 0 && seen.size == file.size() && seen.mtimeMs == file.lastModified().toMSecsSinceEpoch();
}

} // namespace

void SyncService::scanLibrary()
{
    recordDiskChanges(); // notices already queued are decided first
    QSet<QString> present;
    const QFileInfoList files = QDir(m_dirs.drafts).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        if (!isDraftFileName(name))
            continue;
        present.insert(name);
        const auto seen = m_diskSeen.constFind(name);
        if (seen == m_diskSeen.cend() || !unchangedSince(*seen, file))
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
