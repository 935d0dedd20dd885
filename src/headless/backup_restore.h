#pragma once
#include <QString>
#include <QStringList>

namespace murvel::backup {

struct RestoreSummary
{
    int files = 0;
    int databases = 0;
    QStringList folders;      // where the backup's folders went, the app folder first
    bool withSecrets = false; // the backup kept its secrets
};

// Unpacks a backup into `appDir`, and its data and media folders (when it holds them) back to
// where they were. Every one of those folders must be empty or missing: one that holds anything
// is refused before a single file is written. Files are unpacked beside their place and moved
// in only once the whole archive has been read and every database passed its integrity check,
// so a damaged or hostile archive leaves the folders as they were. Throws BackupError.
RestoreSummary restoreBackup(const QString &file, const QString &appDir);

} // namespace murvel::backup
