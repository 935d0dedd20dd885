/*
 * Writes a compressed tar snapshot of the app folder, and of its data and media folders, into a
 * temporary file beside the target, then renames that file into place. writeBackup checks the
 * name's compression and finds the sources. It opens a scratch folder and a partial file, writes
 * the manifest as the first entry, then lets SnapshotWriter walk each folder before finishing the
 * archive, syncing and renaming. For each entry, SnapshotWriter either leaves it out with a reason
 * or takes it as a SQLite snapshot, as JSON without secrets, as a whole read or as a stream. The
 * BackupSummary it shares with writeBackup gathers counts, entries left out and files that changed
 * while they were read.
 */
#include "backup_writer.h"

#include "backup_archive.h"
#include "backup_manifest.h"
#include "backup_secrets.h"
#include "backup_sources.h"
#include "server/murvel_server.h"
#include "sqlite_snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace murvel::backup {
namespace {

// Files up to this size are read whole and taken only when no write touched them meanwhile;
// larger ones (recordings) are streamed.
constexpr qint64 kWholeReadLimit = qint64(64) * 1024 * 1024;
// readWhole reads up to this many times; when every read sees a change, it keeps the last bytes
// and lists the path in summary.changing.
constexpr int kStableReadAttempts = 5;

// What tells one version of an open file from another: a write in place changes it, while a
// file replaced by rename leaves the open one as it was (its change time moves then, as its link
// goes, so that one is not compared).
struct Stamp
{
    // -1 comes from a failed fstat; no read length can equal it, so readWhole's size check treats
    // that attempt as unstable and reads again.
    qint64 size = -1;
    // Nanoseconds since the epoch, so two writes within one second still differ: 1 s and 500 ms
    // give 1500000000.
    qint64 modifiedNs = 0;
    bool operator==(const Stamp &) const = default;
};

// fstat on the open handle describes the file being read, not whatever sits at the path now.
Stamp stampOf(QFile &file)
{
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return {};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Throws BackupError naming the file and Qt's error string, so callers need no check of their own.
void openForReading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw BackupError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
}

// Absolute and normalized: "a/../b" from the working folder /x gives "/x/b". The excluded set, the
// folder set and the config, peers and key paths are compared in this form.
QString clean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Walks the folders of a backup into the archive.
class SnapshotWriter
{
public:
    // Holds references to sources, options, archive and summary, so all four must outlive the
    // writer.
    SnapshotWriter(const BackupSources &sources, const BackupOptions &options, ArchiveWriter &archive,
                   const QString &scratchDir, QSet<QString> excluded, BackupSummary &summary)
        : m_sources(sources), m_options(options), m_archive(archive), m_scratchDir(scratchDir),
          m_excluded(std::move(excluded)), m_summary(summary)
    {
        // Lets visit skip a backup folder that lies inside another one, since that folder is
        // written under its own name.
        for (const BackupFolder &folder : sources.folders)
            m_folderDirs.insert(clean(folder.dir));
    }

    // A folder that is missing or is not a directory adds nothing. Only the folder named
    // kAppFolder has its top level filtered.
    void writeFolder(const BackupFolder &folder)
    {
        if (QFileInfo(folder.dir).isDir())
            visit(folder.dir, folder.name, folder.name == QLatin1String(kAppFolder));
    }

private:
    // Entries come sorted by name, hidden and system ones included. Recursion passes false, so the
    // folder and library filters apply only at the top of the app folder.
    void visit(const QString &dir, const QString &entryPrefix, bool topOfAppFolder)
    {
        const QFileInfoList children = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &child : children) {
            const QString path = clean(child.filePath());
            const QString entryName = entryPrefix + QLatin1Char('/') + child.fileName();
            // The excluded set holds the scratch folder and the target file, so the backup never
            // takes its own work files.
            if (m_excluded.contains(path) || m_folderDirs.contains(path))
                continue;
            // Checked first because isDir and isFile follow the link.
            if (child.isSymLink()) {
                leaveOut(entryName, QStringLiteral("a symbolic link"));
            } else if (child.isDir()) {
                if (topOfAppFolder && isDownloadedAgain(child)) {
                    // The trailing slash marks the entry as a folder in the summary.
                    leaveOut(entryName + QLatin1Char('/'), QStringLiteral("downloaded again"));
                    continue;
                }
                // The directory entry comes before its contents and carries size 0.
                m_archive.addDirectory(entryInfo(child, entryName, 0));
                visit(path, entryName, false);
            } else if (child.isFile()) {
                // QLibrary::isLibrary judges by the file name's suffix, not by the content.
                if (topOfAppFolder && QLibrary::isLibrary(child.fileName()))
                    leaveOut(entryName, QStringLiteral("a speech library, installed again"));
                else
                    addFile(child, entryName);
            }
        }
    }

    static bool isDownloadedAgain(const QFileInfo &dir)
    {
        return dir.fileName() == QLatin1String("models") || dir.fileName() == QLatin1String("tools");
    }

    // Calls that go through addBytes pass 0 as the size; addFromFile calls pass the length to be
    // streamed.
    static EntryInfo entryInfo(const QFileInfo &info, const QString &entryName, qint64 size)
    {
        return {entryName, size, info.permissions(), info.lastModified()};
    }

    void leaveOut(const QString &entryName, const QString &why)
    {
        m_summary.leftOut << entryName + QStringLiteral(" (") + why + QLatin1Char(')');
    }

    // The order of checks matters. Side files come first, so "-wal", "-shm" and "-journal" files
    // never go in alone. Databases are recognized by their header before any path rule applies.
    // Files that are left out return early and are not counted.
    void addFile(const QFileInfo &info, const QString &entryName)
    {
        const QString path = clean(info.filePath());
        if (isSqliteSideFile(path))
            return; // taken with its database
        if (isSqliteDatabase(path)) {
            // Counted in both databases and files, since the files count follows.
            addDatabase(info, entryName);
        } else if (!m_options.withSecrets && path == m_sources.tlsKeyFile) {
            leaveOut(entryName, QStringLiteral("the TLS private key; --with-secrets keeps it"));
            return;
        } else if (!m_options.withSecrets && (path == m_sources.configFile || path == m_sources.peersFile)) {
            if (!addWithoutSecrets(info, entryName))
                return;
        } else if (info.size() <= kWholeReadLimit) {
            m_archive.addBytes(entryInfo(info, entryName, 0), readWhole(path));
        } else {
            addStreamed(info, entryName);
        }
        ++m_summary.files;
    }

    // The copy uses one fixed name in the scratch folder, removed before and after, so only one
    // database copy exists at a time. The entry's size is the copy's size, not the live file's.
    void addDatabase(const QFileInfo &info, const QString &entryName)
    {
        const QString copy = QDir(m_scratchDir).filePath(QStringLiteral("snapshot.db"));
        QFile::remove(copy);
        snapshotDatabase(clean(info.filePath()), copy);
        QFile file(copy);
        openForReading(file);
        m_archive.addFromFile(entryInfo(info, entryName, file.size()), file);
        file.close();
        QFile::remove(copy);
        ++m_summary.databases;
    }

    // Returns false, leaving the file out and uncounted, when it is not valid JSON. The entry
    // keeps the original's permissions and time, with the filtered JSON as its content.
    bool addWithoutSecrets(const QFileInfo &info, const QString &entryName)
    {
        const QString path = clean(info.filePath());
        const std::optional<Json> document = parseJson(readWhole(path));
        if (!document) {
            leaveOut(entryName, QStringLiteral("not valid JSON, so its secrets cannot be taken out"));
            return false;
        }
        const Json kept = path == m_sources.configFile ? configWithoutSecrets(*document) : peersWithoutTokens(*document);
        m_archive.addBytes(entryInfo(info, entryName, 0), jsonBytes(kept, 2));
        return true;
    }

    // One whole version of the file: read again when a write in place touched it meanwhile.
    QByteArray readWhole(const QString &path)
    {
        QByteArray bytes;
        for (int attempt = 0; attempt < kStableReadAttempts; ++attempt) {
            // A fresh open on each attempt, so a file replaced by rename meanwhile is read in its
            // new version.
            QFile file(path);
            openForReading(file);
            const Stamp before = stampOf(file);
            bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw BackupError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            // Both the stamp and the length must hold: if fstat gave 100 bytes before and readAll
            // returned 100, and the stamp is unchanged afterwards, the read is one version.
            if (stampOf(file) == before && before.size == bytes.size())
                return bytes;
        }
        m_summary.changing << path;
        return bytes;
    }

    // Large files are read only once: a change during streaming is reported in summary.changing,
    // not retried.
    void addStreamed(const QFileInfo &info, const QString &entryName)
    {
        const QString path = clean(info.filePath());
        QFile file(path);
        openForReading(file);
        const Stamp before = stampOf(file);
        // The entry's size is fixed from the stamp taken before streaming.
        m_archive.addFromFile(entryInfo(info, entryName, before.size), file);
        if (!(stampOf(file) == before))
            m_summary.changing << path;
    }

    const BackupSources &m_sources;
    const BackupOptions &m_options;
    ArchiveWriter &m_archive;
    QString m_scratchDir;
    QSet<QString> m_excluded;
    QSet<QString> m_folderDirs;
    BackupSummary &m_summary;
};

// dataDir and mediaDir are set only when sources.folders has a folder of that name. The creation
// time is UTC in ISO form.
Manifest manifestFor(const BackupSources &sources, bool withSecrets)
{
    Manifest manifest;
    manifest.created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    manifest.version = QLatin1String(kAppVersion);
    manifest.withSecrets = withSecrets;
    manifest.appDir = sources.appDir;
    for (const BackupFolder &folder : sources.folders) {
        if (folder.name == QLatin1String(kDataFolder))
            manifest.dataDir = folder.dir;
        else if (folder.name == QLatin1String(kMediaFolder))
            manifest.mediaDir = folder.dir;
    }
    return manifest;
}

} // namespace

BackupSummary writeBackup(const BackupOptions &options)
{
    // Checked before anything is created, so a bad name leaves no scratch folder.
    const auto compression = compressionForName(options.file);
    if (!compression)
        throw BackupError(QStringLiteral("the backup file's name must end in .tar.zst or .tar.gz: %1").arg(options.file));
    const BackupSources sources = BackupSources::find(options.appDir);

    const QString target = clean(options.file);
    const QString targetDir = QFileInfo(target).absolutePath();
    // Beside the backup file, where there is room for it: database copies and the unfinished file.
    QTemporaryDir scratch(QDir(targetDir).filePath(QStringLiteral(".murvelbox-backup-XXXXXX")));
    if (!scratch.isValid())
        throw BackupError(QStringLiteral("cannot write in %1: %2").arg(targetDir, scratch.errorString()));
    // QTemporaryFile creates the file readable and writable by its owner only, which the renamed
    // backup keeps. On any throw, it and the scratch folder are removed by their destructors.
    QTemporaryFile partial(QDir(scratch.path()).filePath(QStringLiteral("backup.XXXXXX")));
    if (!partial.open())
        throw BackupError(QStringLiteral("cannot write in %1: %2").arg(targetDir, partial.errorString()));

    BackupSummary summary;
    {
        // The scope ends the archive writer before fsync, after finish has written the archive's
        // end.
        ArchiveWriter archive(partial.handle(), *compression);
        const QByteArray manifest = manifestFor(sources, options.withSecrets).toBytes();
        archive.addBytes({QLatin1String(kManifestName), 0, QFile::ReadOwner | QFile::WriteOwner,
                          QDateTime::currentDateTimeUtc()},
                         manifest);
        // The target is excluded as well, so an older backup at that path inside a backed-up
        // folder is not taken.
        SnapshotWriter writer(sources, options, archive, scratch.path(), {clean(scratch.path()), target}, summary);
        for (const BackupFolder &folder : sources.folders)
            writer.writeFolder(folder);
        archive.finish();
    }
    // Syncing before the rename means the name appears only over contents already on disk.
    if (::fsync(partial.handle()) != 0)
        throw BackupError(QStringLiteral("cannot write %1: %2").arg(target, QString::fromLocal8Bit(strerror(errno))));
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(partial.fileName()).toStdString(), QFile::encodeName(target).toStdString(), error);
    if (error)
        throw BackupError(QStringLiteral("cannot write %1: %2").arg(target, QString::fromStdString(error.message())));
    // After the rename nothing remains at the old name to remove; the scratch folder is still
    // removed when scratch goes out of scope.
    partial.setAutoRemove(false);
    summary.bytes = QFileInfo(target).size();
    return summary;
}

} // namespace murvel::backup
