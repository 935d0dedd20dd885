#pragma once
#include <QString>
#include <QStringList>

namespace murvel::backup {

struct BackupOptions
{
    QString appDir;
    QString file;             // ".tar.zst" or ".tar.gz"
    bool withSecrets = false;
};

struct BackupSummary
{
    int files = 0;
    int databases = 0;
    qint64 bytes = 0;         // of the backup file
    QStringList leftOut;      // folders and files not taken, with the reason
    QStringList changing;     // files that kept changing while they were read
};

// Writes a snapshot of the app folder (and of the data and media folders outside it) while a
// server may be running on it: each database through SQLite's online backup, every other file as
// one whole version of it. The file appears only when complete, readable by its owner only.
// Throws BackupError; a failed backup leaves no file behind.
BackupSummary writeBackup(const BackupOptions &options);

} // namespace murvel::backup
