/*
 * Computes content versions as SHA-256 hex, tests whether one version descends from another, reads
 * cheap size and modification stamps, and carries an entry's origin through its ledger metadata.
 * entryOrigin reads where a received entry began, and withOrigin writes that back into the
 * metadata stored with it, so relays keep the origin.
 */
#include "versions.h"

#include "common/secrets.h"
#include "sync_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#include <filesystem>
#include <stdexcept>

namespace murvel::sync {

bool builtOn(const VersionBases &basesOf, const QString &version, const QString &ancestor)
{
    // Breadth-first walk over the bases. The visited set keeps shared ancestors and cycles from
    // being queued twice, so the loop ends. A version counts as built on itself only through a
    // cycle.
    QSet<QString> visited{version};
    QList<QString> pending{version};
    while (!pending.isEmpty()) {
        for (const QString &base : basesOf.values(pending.takeFirst())) {
            if (base == ancestor)
                return true;
            if (!visited.contains(base)) {
                visited.insert(base);
                pending.append(base);
            }
        }
    }
    return false;
}

QString fileVersion(const QString &path)
{
    // Streamed: media files can be large.
    QFile file(path);
    // A missing path, a directory or an unopenable file gives an empty version. Only a read
    // failure after opening throws.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw std::runtime_error(("Cannot read " + path).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// Counts from the file clock's own epoch, so on non-Unix builds these values compare only with
// each other and with fileClockNowMs.
[[maybe_unused]] qint64 fileClockMs(std::filesystem::file_time_type time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

} // namespace

std::optional<FileStamp> fileStamp(const QString &path)
{
#ifdef Q_OS_UNIX
    // One system call, where the portable form needs three.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Nanoseconds are truncated to milliseconds: 5 s and 1999999 ns give 5001.
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000};
#else
    std::error_code error;
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    const auto time = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return FileStamp{qint64(size), fileClockMs(time)};
#endif
}

qint64 fileClockNowMs()
{
#ifdef Q_OS_UNIX
    // stat reports seconds since the Unix epoch, so wall-clock milliseconds are on the same scale.
    return QDateTime::currentMSecsSinceEpoch();
#else
    return fileClockMs(std::filesystem::file_time_type::clock::now());
#endif
}

QString textVersion(const QString &text)
{
    return sha256Hex(text.toUtf8());
}

EntryOrigin entryOrigin(const Json &entry, const Json &metadata, const QString &senderId)
{
    EntryOrigin origin;
    origin.device = textMember(entry, "device_id").value_or(senderId);
    const bool fromSender = origin.device == senderId;
    // A stored origin_seq wins. The entry's own seq is used only when the sender is the origin;
    // otherwise seq stays unknown.
    const auto seq = metadata.find(kOriginSeq);
    if (seq != metadata.end() && seq->is_number_integer())
        origin.seq = seq->get<qint64>();
    else if (fromSender && entry.contains("seq") && entry["seq"].is_number_integer())
        origin.seq = entry["seq"].get<qint64>();
    // Falls back to the entry's own timestamp member when no origin time was stored.
    origin.time = textMember(metadata, kOriginTime).value_or(textOr(entry, "timestamp"));
    return origin;
}

Json withOrigin(Json metadata, const EntryOrigin &origin)
{
    // An unknown seq and an empty time are left out rather than stored as placeholders.
    if (origin.seq)
        metadata[kOriginSeq] = *origin.seq;
    if (!origin.time.isEmpty())
        metadata[kOriginTime] = sstr(origin.time);
    return metadata;
}

} // namespace murvel::sync
