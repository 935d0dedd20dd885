// Recordings (the files of ideas' "original" folders) of peers' entries: a change built on the
// version we hold replaces it whole, the same file is nothing, and one built on another version
// is a conflict whose losing file stays beside the recording as a listed copy.
#include "change_applier.h"

#include "common/path_guard.h"
#include "media_files.h"
#include "sync_http_client.h"
#include "sync_ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace murvel::sync {
namespace {

bool isEdit(const QString &action)
{
    return action == QLatin1String("create") || action == QLatin1String("update");
}

qint64 sizeOf(const Json &file)
{
    const auto size = file.find("size");
    return size != file.end() && size->is_number_integer() ? size->get<qint64>() : -1;
}

QString fileSource(const QString &path, const QString &version = {})
{
    QString source = QStringLiteral("/api/sync/file?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path));
    if (!version.isEmpty())
        source += QStringLiteral("&version=") + version;
    return source;
}

} // namespace

std::optional<Json> versionedMediaFile(const Json &metadata, const QString &relativePath)
{
    const auto files = metadata.find("files");
    if (files == metadata.end() || !files->is_array())
        return std::nullopt;
    for (const Json &file : *files)
        if (textOr(file, "path") == relativePath && textMember(file, kVersion))
            return file;
    return std::nullopt;
}

QString ChangeApplier::mediaFile(const QString &relativePath) const
{
    return SyncDirectories::entityFile(m_dirs.media, relativePath);
}

ChangeApplier::Step ChangeApplier::mediaStep(const Incoming &in) const
{
    const QString relative = textMember(in.metadata, "path").value_or(in.entityId);
    const auto target = containedPath(m_dirs.media, relative);
    const QString local = target ? fileVersion(*target) : QString();
    const QString base = textOr(in.metadata, kBaseHash);
    if (in.action == QLatin1String("delete")) {
        if (local.isEmpty())
            return Step::nothing;
        return base == local ? Step::apply : Step::conflict;
    }
    const auto file = isEdit(in.action) ? versionedMediaFile(in.metadata, relative) : std::nullopt;
    if (!file)
        return Step::apply; // downloads skip files already complete
    if (textOr(*file, kVersion) == local)
        return Step::nothing;
    // Missing here: a new recording, or one we removed that an edit brings back whole.
    if (local.isEmpty() || base == local)
        return Step::apply;
    if (in.metadata.contains("conflict_resolution") && !openConflicts(in).empty())
        return Step::apply;
    return supersededHere(in, textOr(*file, kVersion), local) ? Step::nothing : Step::conflict;
}

QCoro::Task<QString> ChangeApplier::fetchMediaVersion(SyncPeer peer, QString path, QString version, qint64 expectedSize)
{
    const QString staged = stagedMediaPath(m_dirs.data, version);
    if (staged.isEmpty())
        throw std::runtime_error(("The entry of " + path + " names no valid version").toStdString());
    const QFileInfo held(staged);
    if (held.exists()) {
        if (fileVersion(staged) == version)
            co_return staged; // sent to us ahead of its entry, or fetched before
        if (expectedSize < 0 || held.size() >= expectedSize)
            QFile::remove(staged); // not the beginning of this version: fetched again whole
    }
    // A sender we do not call (a push from a device that is not our sync target) has no address
    // to fetch from; a failed fetch goes to the dead-letter queue, never as done.
    if (peer.host.isEmpty())
        throw MediaSenderUnreachable(("No address to fetch media from " + peer.deviceId).toStdString());
    QDir().mkpath(QFileInfo(staged).absolutePath());
    // Arguments are built outside the co_await expression (GCC 12 mishandles temporaries there).
    const QString source = fileSource(path, version);
    const bool fetched = co_await m_http.downloadFile(peer.host, peer.port, source, staged, peer.token);
    if (!fetched)
        throw std::runtime_error(("Download of " + path + " failed").toStdString());
    // The sender has moved on from that version (edited again): what it holds now is taken,
    // staged under its own version.
    const QString got = fileVersion(staged);
    if (got == version)
        co_return staged;
    const QString renamed = stagedMediaPath(m_dirs.data, got);
    placeFile(staged, renamed);
    co_return renamed;
}

ChangeApplier::ConflictFiles ChangeApplier::mediaConflictFiles(const QString &relativePath, const QString &staged) const
{
    const QString target = mediaFile(relativePath);
    return ConflictFiles{
        [relativePath](const Side &owner) { return mediaConflictCopyName(relativePath, owner.device, owner.timestamp); },
        [this, staged](const QString &copy) { placeFile(staged, mediaFile(copy)); },
        // Copied, not moved: the recording is never missing while the remote version comes in.
        [this, target](const QString &copy) {
            if (!QFileInfo(target).isFile())
                return false;
            copyFileOver(target, mediaFile(copy));
            return true;
        },
        [staged, target] { placeFile(staged, target); },
        [this](const QString &copy) {
            const QString file = mediaFile(copy);
            return Json{{"path", sstr(copy)},
                        {"files", Json::array({Json{{"path", sstr(copy)},
                                                    {"size", QFileInfo(file).size()},
                                                    {kVersion, sstr(fileVersion(file))}}})}};
        }};
}

QCoro::Task<bool> ChangeApplier::resolveMediaConflict(Incoming in, SyncPeer peer)
{
    const QString relative = textMember(in.metadata, "path").value_or(in.entityId);
    const Json file = versionedMediaFile(in.metadata, relative).value_or(Json::object());
    const QString version = textOr(file, kVersion);
    const QString staged = co_await fetchMediaVersion(peer, relative, version, sizeOf(file));
    if (fileVersion(staged) == fileVersion(mediaFile(relative))) {
        QFile::remove(staged); // the sender holds our version now: nothing to keep apart
        co_return false;
    }
    const Side local = localSide(in.entityType, in.entityId);
    co_return resolveEditConflict(in.entityType, in.entityId, in.metadata, in.action, local, in.remote, peer.deviceId,
                                  mediaConflictFiles(relative, staged));
}

QCoro::Task<void> ChangeApplier::applyMediaChange(QString action, QString entityId, Json metadata, SyncPeer peer)
{
    if (isEdit(action)) {
        const auto files = metadata.find("files");
        if (files == metadata.end() || !files->is_array())
            co_return;
        for (const Json &file : *files) {
            const QString path = textOr(file, "path");
            const auto target = path.isEmpty() ? std::nullopt : containedPath(m_dirs.media, path);
            if (!target)
                continue;
            const qint64 expected = sizeOf(file);
            const QFileInfo existing(*target);
            // A file edited in place may keep its size: the version, when the entry names it, decides.
            if (const auto version = textMember(file, kVersion)) {
                if (fileVersion(*target) == *version)
                    continue;
                // Staged and put in place whole: the version we hold stays until the new one is complete.
                const QString staged = co_await fetchMediaVersion(peer, path, *version, expected);
                if (fileVersion(staged) == fileVersion(*target))
                    QFile::remove(staged); // the sender holds our version now
                else
                    placeFile(staged, *target);
                continue;
            }
            if (existing.exists() && existing.size() == expected)
                continue;
            if (peer.host.isEmpty())
                throw MediaSenderUnreachable(("No address to fetch media from " + peer.deviceId).toStdString());
            QDir().mkpath(QFileInfo(*target).absolutePath());
            const QString source = fileSource(path);
            const QString targetFile = *target;
            const bool fetched = co_await m_http.downloadFile(peer.host, peer.port, source, targetFile, peer.token);
            if (!fetched)
                throw std::runtime_error(("Download of " + path + " failed").toStdString());
        }
    } else if (action == QLatin1String("delete")) {
        const QString relative = textMember(metadata, "path").value_or(entityId);
        const auto target = containedPath(m_dirs.media, relative);
        if (target && QFileInfo(*target).isFile())
            QFile::remove(*target);
    }
}

} // namespace murvel::sync
