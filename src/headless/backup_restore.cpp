/*
 * Restores a backup archive into empty or missing folders, leaving them alone until the whole
 * archive has been read. restoreBackup reads the manifest entry first and maps each top-level
 * archive name (app, data, media) to a target folder. It refuses any target that holds something
 * or lies inside another, then makes a hidden staging folder inside each target. Unpacker streams
 * the remaining entries into the staging folder of their top-level name, checking paths and
 * databases on the way. Only after that does moveIntoPlace rename the staged contents into each
 * target. Any failure deletes the staging folders and the targets the restore created.
 */
#include "backup_restore.h"

#include "backup_archive.h"
#include "backup_manifest.h"
#include "backup_sources.h"
#include "sqlite_snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace murvel::backup {
namespace {

// The manifest is small; a first entry over 1 MiB is refused rather than read into memory.
constexpr qint64 kManifestLimit = 1024 * 1024;

// A folder the backup goes into, and where its files wait until the whole archive was read.
struct RestoreTarget
{
    // dir is the absolute folder the entries end up in.
    QString dir;
    // True only when the restore made dir itself, so a failure removes no folder that existed
    // before.
    bool created = false;
    // Null until restoreBackup creates it, and reset once its contents have moved or on failure;
    // QTemporaryDir deletes its folder when destroyed.
    std::unique_ptr<QTemporaryDir> staging;
};

// A missing folder passes, as does one with no entries; hidden and system entries count as
// contents.
void refuseUnlessEmpty(const QString &dir)
{
    const QFileInfo info(dir);
    if (!info.exists())
        return;
    if (!info.isDir())
        throw BackupError(QStringLiteral("will not restore into %1: it is a file, not a folder").arg(dir));
    if (!QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        throw BackupError(QStringLiteral("will not restore into %1: it is not empty (restore into an empty or new folder)").arg(dir));
}

// The entry's path below its folder, when it is a plain relative path: no absolute path, no "."
// or ".." step, no empty step, no backslash, so nothing can land outside the folder.
std::optional<QString> safeRelativePath(const QString &path)
{
    // Examples: "db/a.sqlite" passes, while "a//b", "./a", "a/../b", "/etc", "a\b" and any path
    // holding a NUL are refused.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList steps = path.split(QLatin1Char('/'));
    for (const QString &step : steps) {
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return std::nullopt;
    }
    return path;
}

// Restored entries are always readable and writable by their owner, and folders are also
// enterable, whatever the archive recorded. This lets the restore write into them, move them and
// delete them again. Example: a folder stored as 0500 gets 0700.
QFile::Permissions ownerCanWrite(QFile::Permissions permissions, bool directory)
{
    permissions |= QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (directory)
        permissions |= QFile::ExeOwner | QFile::ExeUser;
    return permissions;
}

// Holds references to restoreBackup's targets and summary, so it must not outlive them; it counts
// files and databases into the summary as it writes.
class Unpacker
{
public:
    Unpacker(const QString &file, std::map<QString, RestoreTarget> &targets, RestoreSummary &summary)
        : m_file(file), m_targets(targets), m_summary(summary)
    {
    }

    void unpack(ArchiveReader &reader)
    {
        // A trailing slash on a directory entry is dropped, and the first step then picks the
        // target: "data/db/x.sqlite" goes to the data target as "db/x.sqlite". An entry that is
        // only a top-level name, with nothing below it, is refused. So is any top-level name the
        // manifest gave no folder for.
        while (const auto entry = reader.next()) {
            QString name = entry->info.path;
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            const qsizetype slash = name.indexOf(QLatin1Char('/'));
            auto target = m_targets.find(slash < 0 ? name : name.left(slash));
            const auto relative = slash < 0 ? std::nullopt : safeRelativePath(name.mid(slash + 1));
            if (target == m_targets.end() || !relative)
                throw BackupError(QStringLiteral("%1 holds an entry outside its folders: %2").arg(m_file, entry->info.path));
            // Every entry lands in the staging folder, never in the target itself.
            const QString path = QDir(target->second.staging->path()).filePath(*relative);
            if (entry->kind == ArchiveReader::Kind::Directory)
                makeDirectory(path, entry->info.permissions);
            else if (entry->kind == ArchiveReader::Kind::File)
                writeFile(reader, path, entry->info);
            else
                throw BackupError(QStringLiteral("%1 holds an entry that is neither a file nor a folder: %2").arg(m_file, entry->info.path));
        }
    }

private:
    void makeDirectory(const QString &path, QFile::Permissions permissions)
    {
        // mkpath also succeeds when the folder already exists, for example when an earlier file
        // entry created it.
        if (!QDir().mkpath(path))
            throw BackupError(QStringLiteral("cannot create %1").arg(path));
        QFile::setPermissions(path, ownerCanWrite(permissions, true));
    }

    void writeFile(ArchiveReader &reader, const QString &path, const EntryInfo &info)
    {
        // Parent folders are made as needed, since a file may come before its folder's own entry.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw BackupError(QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath()));
        QFile out(path);
        // NewOnly makes the open fail when the path already exists, so an archive that holds the
        // same path twice throws instead of overwriting.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw BackupError(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        reader.copyDataTo(out);
        if (!out.flush())
            throw BackupError(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        // After the last write, which would set the time again.
        if (info.modified.isValid())
            out.setFileTime(info.modified, QFileDevice::FileModificationTime);
        out.close();
        // Set after closing, so an entry stored without write permission is still written first;
        // the owner's write bit is added in any case.
        QFile::setPermissions(path, ownerCanWrite(info.permissions, false));
        // Each database is checked as soon as it is written, and a damaged one stops the whole
        // restore before anything moves into place.
        if (isSqliteDatabase(path)) {
            const QString problem = integrityProblem(path);
            if (!problem.isEmpty())
                throw BackupError(QStringLiteral("%1 holds a damaged database %2: %3").arg(m_file, info.path, problem));
            ++m_summary.databases;
        }
        ++m_summary.files;
    }

    QString m_file;
    std::map<QString, RestoreTarget> &m_targets;
    RestoreSummary &m_summary;
};

// The manifest must be the very first entry and a regular file named exactly kManifestName;
// anything else means the file is not a backup.
Manifest readManifest(ArchiveReader &reader, const QString &file)
{
    const auto first = reader.next();
    if (!first || first->kind != ArchiveReader::Kind::File || first->info.path != QLatin1String(kManifestName))
        throw BackupError(QStringLiteral("%1 is not a Murvelbox backup").arg(file));
    return Manifest::fromBytes(reader.readAll(kManifestLimit), file);
}

// Moves what was unpacked into the folder itself; the staging folder is then empty and goes.
void moveIntoPlace(RestoreTarget &target)
{
    // The staging folder lies inside target.dir, so each rename stays within one parent folder.
    const QDir staging(target.staging->path());
    const QStringList names = staging.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!QDir().rename(staging.filePath(name), QDir(target.dir).filePath(name)))
            throw BackupError(QStringLiteral("cannot move %1 into %2").arg(name, target.dir));
    }
    target.staging.reset();
}

// Deleting each QTemporaryDir removes its staging tree. rmdir then removes a target the restore
// created, but only when it is empty, so a target that files were already moved into is left as it
// is.
void discard(std::map<QString, RestoreTarget> &targets)
{
    for (auto &[name, target] : targets) {
        target.staging.reset();
        if (target.created)
            QDir().rmdir(target.dir);
    }
}

} // namespace

RestoreSummary restoreBackup(const QString &file, const QString &appDir)
{
    ArchiveReader reader(file);
    const Manifest manifest = readManifest(reader, file);

    std::map<QString, RestoreTarget> targets;
    // The app folder goes where the caller asks; the data and media folders go back to the paths
    // the manifest recorded.
    targets[QLatin1String(kAppFolder)].dir = QDir::cleanPath(QDir(appDir).absolutePath());
    if (!manifest.dataDir.isEmpty())
        targets[QLatin1String(kDataFolder)].dir = QDir::cleanPath(manifest.dataDir);
    if (!manifest.mediaDir.isEmpty())
        targets[QLatin1String(kMediaFolder)].dir = QDir::cleanPath(manifest.mediaDir);
    // Both checks cover every target before any folder is made, so a refusal leaves the disk
    // untouched. isSameOrInside also catches equal paths, such as a recorded data folder that is
    // the very folder given for the app.
    for (const auto &[name, target] : targets) {
        refuseUnlessEmpty(target.dir);
        for (const auto &[otherName, other] : targets) {
            if (otherName != name && isSameOrInside(target.dir, other.dir))
                throw BackupError(QStringLiteral("will not restore: the backup's %1 folder %2 would lie in its %3 folder %4")
                                      .arg(name, target.dir, otherName, other.dir));
        }
    }

    RestoreSummary summary;
    summary.withSecrets = manifest.withSecrets;
    try {
        for (auto &[name, target] : targets) {
            // Recorded before mkpath, since afterwards every target exists.
            target.created = !QFileInfo::exists(target.dir);
            if (!QDir().mkpath(target.dir))
                throw BackupError(QStringLiteral("cannot create %1").arg(target.dir));
            // QTemporaryDir replaces the XXXXXX with random characters.
            target.staging = std::make_unique<QTemporaryDir>(QDir(target.dir).filePath(QStringLiteral(".murvelbox-restore-XXXXXX")));
            if (!target.staging->isValid())
                throw BackupError(QStringLiteral("cannot write in %1: %2").arg(target.dir, target.staging->errorString()));
        }
        Unpacker(file, targets, summary).unpack(reader);
        // The fixed list sets the order of summary.folders, app first, apart from the map's own
        // ordering.
        for (const char *name : {kAppFolder, kDataFolder, kMediaFolder}) {
            auto target = targets.find(QLatin1String(name));
            if (target == targets.end())
                continue;
            moveIntoPlace(target->second);
            summary.folders << target->second.dir;
        }
    } catch (...) {
        discard(targets);
        throw;
    }
    return summary;
}

} // namespace murvel::backup
