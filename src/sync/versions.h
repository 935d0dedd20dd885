#pragma once
// Versions of library files, the token that tells which edit an entry built upon.
#include "common/json.h"

#include <QMultiHash>
#include <QString>

#include <optional>

namespace murvel::sync {

// Optional metadata of ledger entries written by this version; entries of older peers lack them.
inline constexpr const char *kBaseHash = "base_hash";     // version the change replaced ("" = none)
inline constexpr const char *kOriginSeq = "origin_seq";   // seq of the entry on its origin device
inline constexpr const char *kOriginTime = "origin_time"; // recording time on its origin device
inline constexpr const char *kVersion = "version";        // of a media entry's file, beside its size

// SHA-256 of the file's bytes in hex; empty when there is no such file.
QString fileVersion(const QString &path);
// The version a file holding `text` (UTF-8) would have.
QString textVersion(const QString &text);

// Which versions each version was built on, as far as some ledger entries tell.
using VersionBases = QMultiHash<QString, QString>;
// True when `version` was built on `ancestor` in one or more steps.
bool builtOn(const VersionBases &basesOf, const QString &version, const QString &ancestor);

// A file's size and modification time (milliseconds of the file system's clock), read without
// time zone work: a start compares thousands of them.
struct FileStamp
{
    qint64 size = -1;
    qint64 mtimeMs = 0;
};
std::optional<FileStamp> fileStamp(const QString &path);
// The file system clock's present time, in the same milliseconds.
qint64 fileClockNowMs();

// Where a ledger entry was first recorded. `seq` is unknown for entries relayed by older peers.
struct EntryOrigin
{
    QString device;
    std::optional<qint64> seq;
    QString time;
};
// The origin of an entry received from `senderId`, whose metadata is already parsed.
EntryOrigin entryOrigin(const Json &entry, const Json &metadata, const QString &senderId);
// The metadata to store when recording a received entry, so that relays keep its origin.
Json withOrigin(Json metadata, const EntryOrigin &origin);

} // namespace murvel::sync
