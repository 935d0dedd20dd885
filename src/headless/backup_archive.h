#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

struct archive;
struct archive_entry;

namespace murvel::backup {

// A backup that cannot be written or read, with the reason for the user.
class BackupError : public std::runtime_error
{
public:
    explicit BackupError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

enum class Compression { Zstd, Gzip };

// The compression a backup file's name asks for (".tar.zst", ".tzst", ".tar.gz", ".tgz"), or
// nothing for any other name.
std::optional<Compression> compressionForName(const QString &fileName);

// One entry's metadata as stored in the archive.
struct EntryInfo
{
    QString path;
    qint64 size = 0;
    QFile::Permissions permissions;
    QDateTime modified;
};

// A compressed tar stream (pax format, UTF-8 names) written to an open file descriptor.
class ArchiveWriter
{
public:
    ArchiveWriter(int fd, Compression compression);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;

    void addDirectory(const EntryInfo &info);
    void addBytes(const EntryInfo &info, const QByteArray &bytes);
    // Streams `info.size` bytes from the open file; throws when it ends early.
    void addFromFile(const EntryInfo &info, QFile &file);
    // Writes the end of the archive and flushes the compressor.
    void finish();

private:
    void writeHeader(const EntryInfo &info, unsigned int type);
    void writeData(const char *data, qint64 size);

    struct archive *m_archive = nullptr;
    struct archive_entry *m_entry = nullptr;
};

// Reads the entries of a compressed tar file one after the other.
class ArchiveReader
{
public:
    enum class Kind { File, Directory, Other };
    struct Entry
    {
        EntryInfo info;
        Kind kind = Kind::Other;
    };

    explicit ArchiveReader(const QString &path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // The next entry, or nothing at the end of the archive.
    std::optional<Entry> next();
    // The current entry's bytes into `out`; throws when the archive is damaged.
    void copyDataTo(QFile &out);
    // The current entry's bytes; throws when there are more than `limit`.
    QByteArray readAll(qint64 limit);

private:
    void readChunks(const std::function<void(const char *, qint64)> &use);

    QString m_path;
    struct archive *m_archive = nullptr;
};

} // namespace murvel::backup
