// Differences between the library (drafts, and the media files of ideas' "original" folders) and
// what this server last saw of it, found without the library watcher: edits made while the
// server was stopped, and notices the watcher lost.
#include "common/console.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QDirIterator>

namespace murvel::sync {
namespace {

// Files seen present last time, or left in place by the ledger's newest entry, that are gone now.
void addGone(SyncLedger &ledger, const QString &entityType, const QHash<QString, SeenFile> &seen,
             const QSet<QString> &present, QSet<QString> &changes)
{
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (!it->version.isEmpty() && !present.contains(it.key()))
            changes.insert(it.key());
    try {
        for (const QString &entity : ledger.liveEntities(entityType))
            if (!present.contains(entity) && (entityType != QLatin1String("draft") || isDraftFileName(entity)))
                changes.insert(entity);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not list its ") + entityType
                    + QStringLiteral(" files: ") + QString::fromUtf8(e.what()));
    }
}

const QLatin1String kOriginal("original");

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
        if (seen == m_diskSeen.cend() || !unchangedSince(*seen, folder + name))
            m_diskChanges.insert(name);
    }
    addGone(m_ledger, QStringLiteral("draft"), m_diskSeen, present, m_diskChanges);
    scanMedia();
    recordDiskChanges();
    saveSeenFiles();
}

// Every file of the ideas' "original" folders whose size or time moved since it was last seen,
// and every one seen or recorded as present that is gone, is looked at as if noticed.
void SyncService::scanMedia()
{
    QSet<QString> present;
    const QDir media(m_dirs.media);
    for (const QString &idea : media.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (idea.startsWith(QLatin1Char('.')))
            continue;
        const QString folder = idea + QLatin1Char('/') + kOriginal + QLatin1Char('/');
        for (const QString &name : QDir(media.filePath(folder)).entryList(QDir::Files)) {
            if (name.endsWith(QLatin1String(".partial")))
                continue;
            const QString relative = folder + name;
            present.insert(relative);
            const auto seen = m_mediaSeen.constFind(relative);
            if (seen == m_mediaSeen.cend() || !unchangedSince(*seen, media.filePath(relative)))
                m_mediaChanges.insert(relative);
        }
    }
    addGone(m_ledger, QStringLiteral("media"), m_mediaSeen, present, m_mediaChanges);
}

} // namespace murvel::sync
