/*
 * Resolves entity ids to files under the sync folders and does the draft reads, writes, copies and
 * moves on top of that resolution, plus small JSON helpers that turn ledger values into objects or
 * text. Every draft method goes through draftFile and so entityFile first, which throws on an id
 * that escapes its folder before any file is touched. Writes create the parent folder, then hand
 * the bytes to writeFileAtomic.
 */
#include "sync_files.h"

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

namespace murvel::sync {

QString SyncDirectories::entityFile(const QString &base, const QString &entityId)
{
    const auto path = containedPath(base, entityId);
    // Rejects three ids: one that containedPath refuses, one that resolves to the folder itself,
    // and an empty one. Every returned path therefore names something strictly below base.
    if (!path || *path == QDir::cleanPath(QDir(base).absolutePath()) || entityId.isEmpty())
        throw std::runtime_error(("Entity id escapes its folder: \"" + entityId + "\"").toStdString());
    return *path;
}

void SyncDirectories::writeDraft(const QString &entityId, const QString &text) const
{
    const QString path = draftFile(entityId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFileAtomic(path, text.toUtf8());
}

bool SyncDirectories::copyDraft(const QString &fromId, const QString &toId) const
{
    const auto bytes = readWholeFile(draftFile(fromId));
    if (!bytes)
        return false;
    const QString target = draftFile(toId);
    QDir().mkpath(QFileInfo(target).absolutePath());
    writeFileAtomic(target, *bytes);
    return true;
}

std::optional<QString> SyncDirectories::readDraft(const QString &entityId) const
{
    const auto bytes = readWholeFile(draftFile(entityId));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void SyncDirectories::moveDraftTo(const QString &folder, const QString &entityId) const
{
    const QString source = draftFile(entityId);
    QDir().mkpath(folder);
    // Resolved before the existence check, so an id that escapes the target folder throws even
    // when there is no draft to move.
    const QFileInfo named(entityFile(folder, entityId));
    if (!QFileInfo(source).isFile())
        return;
    QDir().mkpath(named.absolutePath());
    const QString target = QDir(named.absolutePath()).filePath(freeMoveName(named.absolutePath(), named.fileName()));
    std::error_code error;
    // The error_code overload reports failure without throwing, so the rethrown message can name
    // the entity.
    std::filesystem::rename(source.toStdString(), target.toStdString(), error);
    if (error)
        throw std::runtime_error(("Cannot move " + entityId + ": ").toStdString() + error.message());
}

Json parseMetadata(const Json &value)
{
    if (value.is_object())
        return value;
    if (value.is_string()) {
        auto parsed = parseJson(QByteArray::fromStdString(value.get<std::string>()));
        if (parsed && parsed->is_object())
            return std::move(*parsed);
    }
    return Json::object();
}

std::optional<QString> textMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return qstr(it->get<std::string>());
}

std::optional<QString> storedText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return qstr(value.get<std::string>());
    // Other values become compact JSON text: 5 gives "5" and {"a":1} gives {"a":1}.
    return qstr(value.dump());
}

bool isDraftFileName(const QString &name)
{
    // "notes.md" passes. These fail: ".notes.md" for its leading dot, "notes.md~" and
    // "notes.md.swp" for their endings, and "a/b.md" for its slash.
    return name.endsWith(QLatin1String(".md")) && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'));
}

} // namespace murvel::sync
