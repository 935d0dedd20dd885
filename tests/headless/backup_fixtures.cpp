/*
 * Helpers shared by the backup tests. They write and read plain files, list a folder tree, and ask
 * SQLite whether a database is sound. They also build gzip tar archives entry by entry with
 * libarchive, so a test can give a restore exactly the entries it wants. manifestBytes supplies
 * the JSON entry such an archive needs to look like a backup. Failed writes throw
 * std::runtime_error, while failed reads return an empty array or an error text.
 */
#include "backup_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace murvel::test {

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first, so a test can write a deep path such as
    // app/DRAFTS/IDEA.md into an empty temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, which tests compare like any other
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesBelow(const QString &dir)
{
    QStringList files;
    // Hidden and System are included so dotfiles such as .keep count as content.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

QString integrityCheck(const QString &databasePath)
{
    try {
        SQLite::Database db(databasePath.toStdString(), SQLite::OPEN_READONLY);
        return QString::fromStdString(db.execAndGet("PRAGMA integrity_check").getString());
    } catch (const std::exception &e) {
        // Open or query failures come back as text, so a comparison with "ok" fails instead of the
        // test throwing.
        return QString::fromUtf8(e.what());
    }
}

void writeRawArchive(const QString &file, const QList<RawEntry> &entries)
{
    struct archive *a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    if (archive_write_open_filename(a, QFile::encodeName(file).constData()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + file.toStdString());
    for (const RawEntry &e : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        if (e.linkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.bytes.size());
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
        }
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        if (!e.bytes.isEmpty())
            archive_write_data(a, e.bytes.constData(), size_t(e.bytes.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

QByteArray manifestBytes(const QString &dataDir, int format)
{
    // A null data folder means the archive may hold only app/ entries.
    Json folders{{"app", "/somewhere/app"}, {"data", dataDir.isEmpty() ? Json() : Json(sstr(dataDir))}, {"media", Json()}};
    return jsonBytes(Json{{"murvelbox_backup", format}, {"with_secrets", false}, {"folders", folders}});
}

} // namespace murvel::test
