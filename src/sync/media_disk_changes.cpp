// Media files changed by hand in an idea's "original" folder (the files uploads put there, the
// only media the ledger carries) enter the ledger like an upload or a delete. Files this server
// writes itself (uploads, deletes through the route, files fetched for a peer's entry) are
// recorded on their own path: their version equals the newest recorded one.
#include "common/console.h"
#include "common/path_guard.h"
#include "sync_ledger.h"
#include "sync_service.h"
#include "versions.h"

#include <QDir>
#include <QFileInfo>

namespace murvel::sync {
namespace {

const QLatin1String kOriginal("original");

} // namespace

std::optional<QString> recordedMediaVersion(SyncLedger &ledger, const QString &relativePath)
{
    const auto latest = ledger.getLatestLedgerEntry(QStringLiteral("media"), relativePath);
    if (!latest)
        return std::nullopt;
    if (textOr(*latest, "action") == QLatin1String("delete"))
        return QString();
    const Json files = parseMetadata(latest->value("metadata", Json())).value("files", Json::array());
    for (const Json &file : files.is_array() ? files : Json::array())
        if (textOr(file, "path") == relativePath)
            return textMember(file, kVersion);
    return std::nullopt;
}

void SyncService::watchMediaIdea(const QString &idea)
{
    if (!m_settings.watchFolder || idea.isEmpty() || idea.startsWith(QLatin1Char('.')))
        return;
    const QDir root(QDir(m_dirs.media).filePath(idea));
    if (!root.exists())
        return;
    m_settings.watchFolder(root.path());
    const QString original = root.filePath(kOriginal);
    if (!QFileInfo(original).isDir())
        return;
    m_settings.watchFolder(original);
    // Files put there before the watch began are compared too; those already recorded add nothing.
    for (const QString &name : QDir(original).entryList(QDir::Files))
        m_mediaChanges.insert(idea + QLatin1Char('/') + kOriginal + QLatin1Char('/') + name);
}

void SyncService::watchMediaFolders()
{
    for (const QString &idea : QDir(m_dirs.media).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        watchMediaIdea(idea); // what each holds is compared by the start's scan that follows
}

// A notice from inside the media folder; false when the path lies elsewhere.
bool SyncService::noticeMediaChange(const QString &path)
{
    const QString root = QDir::cleanPath(m_dirs.media) + QLatin1Char('/');
    if (!path.startsWith(root))
        return false;
    const QStringList parts = path.mid(root.size()).split(QLatin1Char('/'));
    if (parts.size() == 1 || (parts.size() == 2 && parts[1] == kOriginal)) {
        watchMediaIdea(parts[0]); // an idea's folder or its "original" folder appeared
    } else if (parts.size() == 3 && parts[1] == kOriginal && !parts[2].startsWith(QLatin1Char('.'))
               && !parts[2].endsWith(QLatin1String(".partial"))) {
        m_mediaChanges.insert(parts.join(QLatin1Char('/')));
    } else {
        return true;
    }
    startDiskSettleTimer();
    return true;
}

SeenFile SyncService::seeMedia(const QString &relativePath)
{
    const auto target = containedPath(m_dirs.media, relativePath);
    const SeenFile seen = target ? seeFileNow(*target) : SeenFile{};
    m_mediaSeen.insert(relativePath, seen);
    m_mediaSeenDirty.insert(relativePath);
    return seen;
}

void SyncService::recordMediaDiskChange(const QString &relativePath)
{
    const auto target = containedPath(m_dirs.media, relativePath);
    if (!target)
        return;
    const auto seen = m_mediaSeen.constFind(relativePath);
    std::optional<QString> seenVersion;
    if (seen != m_mediaSeen.cend()) {
        if (unchangedSince(*seen, *target))
            return; // only touched: not read again
        seenVersion = seen->version;
    }
    const QString onDisk = seeMedia(relativePath).version;
    if (seenVersion == onDisk)
        return; // touched, or written by this server for a peer
    const std::optional<QString> recorded = recordedMediaVersion(m_ledger, relativePath);
    if (recorded == onDisk)
        return; // an upload, a delete or a fetched file: recorded on its own path
    // Built on what was on disk before; a file never seen knows only the ledger.
    const QString base = seenVersion.value_or(recorded.value_or(QString()));
    if (onDisk.isEmpty()) {
        if (!base.isEmpty())
            recordMediaChange(QStringLiteral("delete"), relativePath, base);
        return;
    }
    recordMediaChange(base.isEmpty() ? QStringLiteral("create") : QStringLiteral("update"), relativePath, base);
}

void SyncService::adoptMediaFile(const QString &relativePath)
{
    if (m_settings.pollLibrary)
        m_settings.pollLibrary();
    m_mediaChanges.remove(relativePath);
    seeMedia(relativePath);
}

} // namespace murvel::sync
