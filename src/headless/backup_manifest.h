#pragma once
#include "common/json.h"

#include <QString>

namespace murvel::backup {

// The first entry of every backup: what it holds and where its folders were.
inline constexpr const char *kManifestName = "murvelbox-backup.json";

// The folders of a backup, each stored under its own top-level name in the archive: "app"
// always; "data" and "media" only when they lie outside the folders before them.
inline constexpr const char *kAppFolder = "app";
inline constexpr const char *kDataFolder = "data";
inline constexpr const char *kMediaFolder = "media";

struct Manifest
{
    static constexpr int kFormat = 1;

    QString created;      // UTC, ISO 8601
    QString version;      // of the program that wrote it
    bool withSecrets = false;
    QString appDir;       // where the app folder was (for the record; restore picks its own)
    QString dataDir;      // absolute, or empty when the data folder is inside the app folder
    QString mediaDir;     // absolute, or empty when the media folder is inside another folder

    QByteArray toBytes() const;
    // Throws BackupError when the bytes are not a manifest this program can restore.
    static Manifest fromBytes(const QByteArray &bytes, const QString &backupFile);
};

} // namespace murvel::backup
