/*
 * Wraps libarchive to write and read the compressed tar files used for backups. ArchiveWriter owns
 * one archive handle and one entry object that it reuses: each add call clears and fills the
 * entry, writes its header, then streams the bytes. finish must follow the last entry so that the
 * end marker and the compressor's last block are written. ArchiveReader opens a gzip- or
 * zstd-compressed file. next() moves to an entry's header, and then copyDataTo or readAll consume
 * that entry's data through a shared chunk loop. Every libarchive failure becomes a BackupError
 * carrying libarchive's own message when there is one.
 */
#include "backup_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace murvel::backup {
namespace {

// Size of the copy buffers on both sides, and the block size the reader asks libarchive for: 256
// KiB.
constexpr qint64 kChunk = 256 * 1024;

// libarchive may hold no message for a failure, so a fixed text is used then.
QString reason(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

// Only the Owner, Group and Other flags are read; the User flags play no part here. Example:
// ReadOwner|WriteOwner|ReadGroup gives 0640.
mode_t modeBits(QFile::Permissions p)
{
    mode_t mode = 0;
    if (p & QFile::ReadOwner) mode |= S_IRUSR;
    if (p & QFile::WriteOwner) mode |= S_IWUSR;
    if (p & QFile::ExeOwner) mode |= S_IXUSR;
    if (p & QFile::ReadGroup) mode |= S_IRGRP;
    if (p & QFile::WriteGroup) mode |= S_IWGRP;
    if (p & QFile::ExeGroup) mode |= S_IXGRP;
    if (p & QFile::ReadOther) mode |= S_IROTH;
    if (p & QFile::WriteOther) mode |= S_IWOTH;
    if (p & QFile::ExeOther) mode |= S_IXOTH;
    return mode;
}

// The reverse of modeBits, except that each owner bit also sets the matching User flag. Example:
// 0755 gives the owner's read, write and execute flags (plus ReadUser, WriteUser and ExeUser),
// ReadGroup|ExeGroup and ReadOther|ExeOther.
QFile::Permissions permissionsOf(mode_t mode)
{
    QFile::Permissions p;
    if (mode & S_IRUSR) p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & S_IWUSR) p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & S_IXUSR) p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & S_IRGRP) p |= QFile::ReadGroup;
    if (mode & S_IWGRP) p |= QFile::WriteGroup;
    if (mode & S_IXGRP) p |= QFile::ExeGroup;
    if (mode & S_IROTH) p |= QFile::ReadOther;
    if (mode & S_IWOTH) p |= QFile::WriteOther;
    if (mode & S_IXOTH) p |= QFile::ExeOther;
    return p;
}

} // namespace

// Matching is on the lowercased suffix, so "Backup.TAR.GZ" gives Gzip, while "backup.tar" or
// "backup.zip" gives nothing.
std::optional<Compression> compressionForName(const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".tar.zst")) || name.endsWith(QLatin1String(".tzst")))
        return Compression::Zstd;
    if (name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tgz")))
        return Compression::Gzip;
    return std::nullopt;
}

// Any compression value other than Zstd selects gzip.
ArchiveWriter::ArchiveWriter(int fd, Compression compression)
    : m_archive(archive_write_new())
    , m_entry(archive_entry_new())
{
    if (!m_archive || !m_entry)
        throw BackupError(QStringLiteral("out of memory"));
    // Restricted pax writes plain ustar headers and adds pax extension records only where a value
    // does not fit, such as a long or non-ASCII path.
    archive_write_set_format_pax_restricted(m_archive);
    const int filter = compression == Compression::Zstd ? archive_write_add_filter_zstd(m_archive)
                                                        : archive_write_add_filter_gzip(m_archive);
    if (filter != ARCHIVE_OK)
        throw BackupError(QStringLiteral("cannot compress: ") + reason(m_archive));
    // Whole blocks for the compressor; the last one is not padded beyond the tar end marker.
    archive_write_set_bytes_in_last_block(m_archive, 1);
    if (archive_write_open_fd(m_archive, fd) != ARCHIVE_OK)
        throw BackupError(QStringLiteral("cannot write the backup: ") + reason(m_archive));
}

ArchiveWriter::~ArchiveWriter()
{
    archive_entry_free(m_entry);
    archive_write_free(m_archive);
}

// m_entry is shared by all entries, so clearing it first keeps fields of the previous entry (a
// modification time, say) out of this header. Only regular files carry a size; a directory header
// gets 0 whatever info.size holds.
void ArchiveWriter::writeHeader(const EntryInfo &info, unsigned int type)
{
    archive_entry_clear(m_entry);
    archive_entry_set_pathname_utf8(m_entry, info.path.toUtf8().constData());
    archive_entry_set_filetype(m_entry, type);
    archive_entry_set_perm(m_entry, modeBits(info.permissions));
    archive_entry_set_size(m_entry, type == AE_IFREG ? info.size : 0);
    // An invalid time leaves the mtime unset. The nanosecond part comes from the milliseconds: a
    // time ending in .250 s gives 250 * 1000000 = 250000000 ns.
    if (info.modified.isValid())
        archive_entry_set_mtime(m_entry, info.modified.toSecsSinceEpoch(), (info.modified.toMSecsSinceEpoch() % 1000) * 1000000);
    if (archive_write_header(m_archive, m_entry) != ARCHIVE_OK)
        throw BackupError(QStringLiteral("cannot add %1 to the backup: %2").arg(info.path, reason(m_archive)));
}

// archive_write_data may take fewer bytes than offered, so the loop moves on by what was taken
// until nothing is left. A zero or negative return throws, so the loop cannot spin without
// progress.
void ArchiveWriter::writeData(const char *data, qint64 size)
{
    while (size > 0) {
        const la_ssize_t written = archive_write_data(m_archive, data, size_t(size));
        if (written <= 0)
            throw BackupError(QStringLiteral("cannot write the backup: ") + reason(m_archive));
        data += written;
        size -= written;
    }
}

void ArchiveWriter::addDirectory(const EntryInfo &info)
{
    writeHeader(info, AE_IFDIR);
}

// The header size is taken from the bytes themselves and replaces whatever size the caller put in
// info.
void ArchiveWriter::addBytes(const EntryInfo &info, const QByteArray &bytes)
{
    EntryInfo sized = info;
    sized.size = bytes.size();
    writeHeader(sized, AE_IFREG);
    writeData(bytes.constData(), bytes.size());
}

// The header promises info.size bytes before any is read, so exactly that many must follow.
// Reading stops at info.size even if the file grew meanwhile, and a read that ends early throws.
void ArchiveWriter::addFromFile(const EntryInfo &info, QFile &file)
{
    writeHeader(info, AE_IFREG);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 left = info.size;
    while (left > 0) {
        const qint64 got = file.read(buffer.data(), qMin(left, kChunk));
        if (got <= 0)
            throw BackupError(QStringLiteral("%1 became shorter while it was read").arg(file.fileName()));
        writeData(buffer.constData(), got);
        left -= got;
    }
}

// Closing here rather than in the destructor lets a failure at the very end reach the caller as an
// exception.
void ArchiveWriter::finish()
{
    if (archive_write_close(m_archive) != ARCHIVE_OK)
        throw BackupError(QStringLiteral("cannot finish the backup: ") + reason(m_archive));
}

ArchiveReader::ArchiveReader(const QString &path)
    : m_path(path)
    , m_archive(archive_read_new())
{
    if (!m_archive)
        throw BackupError(QStringLiteral("out of memory"));
    archive_read_support_filter_gzip(m_archive);
    archive_read_support_filter_zstd(m_archive);
    archive_read_support_format_tar(m_archive);
    if (archive_read_open_filename(m_archive, QFile::encodeName(path).constData(), kChunk) != ARCHIVE_OK)
        throw BackupError(QStringLiteral("cannot read %1: %2").arg(path, reason(m_archive)));
}

ArchiveReader::~ArchiveReader()
{
    archive_read_free(m_archive);
}

// A warning still yields the entry; any worse status throws. The UTF-8 name is preferred, and when
// libarchive cannot give one the raw name is decoded in the local encoding.
std::optional<ArchiveReader::Entry> ArchiveReader::next()
{
    struct archive_entry *entry = nullptr;
    const int status = archive_read_next_header(m_archive, &entry);
    if (status == ARCHIVE_EOF)
        return std::nullopt;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        throw BackupError(QStringLiteral("%1 is damaged: %2").arg(m_path, reason(m_archive)));
    Entry result;
    const char *utf8 = archive_entry_pathname_utf8(entry);
    result.info.path = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    result.info.size = archive_entry_size(entry);
    result.info.permissions = permissionsOf(archive_entry_perm(entry));
    // Milliseconds come from seconds plus nanoseconds: 10 s and 250000000 ns give 10250 ms.
    if (archive_entry_mtime_is_set(entry))
        result.info.modified = QDateTime::fromMSecsSinceEpoch(qint64(archive_entry_mtime(entry)) * 1000
                                                              + archive_entry_mtime_nsec(entry) / 1000000);
    // Symbolic links, devices and every other type come out as Other.
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
        // A hard link to an earlier entry has a regular type but no data of its own.
        result.kind = archive_entry_hardlink(entry) ? Kind::Other : Kind::File;
        break;
    case AE_IFDIR:
        result.kind = Kind::Directory;
        break;
    default:
        result.kind = Kind::Other;
    }
    return result;
}

// Calls use once per block of the current entry's data until libarchive reports the end with 0; a
// negative return throws. If use throws, the rest of the entry stays unread.
void ArchiveReader::readChunks(const std::function<void(const char *, qint64)> &use)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const la_ssize_t got = archive_read_data(m_archive, buffer.data(), size_t(buffer.size()));
        if (got < 0)
            throw BackupError(QStringLiteral("%1 is damaged: %2").arg(m_path, reason(m_archive)));
        if (got == 0)
            return;
        use(buffer.constData(), got);
    }
}

// A short write throws, so a full disk is not taken for success.
void ArchiveReader::copyDataTo(QFile &out)
{
    readChunks([&out](const char *data, qint64 size) {
        if (out.write(data, size) != size)
            throw BackupError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    });
}

// The check runs before each append, so bytes never grows past limit: with a 1 MiB limit, an entry
// of exactly 1 MiB passes and one byte more throws.
QByteArray ArchiveReader::readAll(qint64 limit)
{
    QByteArray bytes;
    readChunks([&](const char *data, qint64 size) {
        if (bytes.size() + size > limit)
            throw BackupError(QStringLiteral("%1: an entry is larger than expected").arg(m_path));
        bytes.append(data, size);
    });
    return bytes;
}

} // namespace murvel::backup
