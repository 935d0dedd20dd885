// The hooks through which draft routes, jobs and uploads tell the sync engine about a change.
#include "common/console.h"
#include "murvel_server.h"
#include "sync/sync_service.h"
#include "sync/versions.h"

#include <QDir>

namespace murvel {
namespace {

// A change the ledger could not take must not fail the request that already changed the file.
template <typename Record>
void recordQuietly(const QString &what, Record record)
{
    try {
        record();
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("[--] Sync ledger could not record ") + what + QStringLiteral(": ")
                    + QString::fromUtf8(e.what()));
    }
}

} // namespace

QString MurvelServer::draftVersion(const QString &filename) const
{
    if (!m_sync)
        return {};
    // An editor's save not yet recorded is what this change builds on: record it first.
    recordQuietly(filename, [&] { m_sync->recordDiskChanges(); });
    return sync::fileVersion(QDir(m_draftsDir).filePath(filename));
}

QString MurvelServer::mediaVersion(const QString &relativePath) const
{
    return m_sync ? sync::fileVersion(QDir(m_mediaDir).filePath(relativePath)) : QString();
}

void MurvelServer::noteDraftChange(const QString &action, const QString &filename, const QString &baseHash)
{
    if (m_sync)
        recordQuietly(filename, [&] {
            m_sync->recordDraftChange(action, filename, baseHash);
            m_sync->recordDiskChanges(); // the notice of this write, so it is not taken for an editor's
        });
}

void MurvelServer::noteMediaChange(const QString &action, const QString &relativePath, const QString &baseHash)
{
    if (m_sync)
        recordQuietly(relativePath, [&] { m_sync->recordMediaChange(action, relativePath, baseHash); });
}

} // namespace murvel
