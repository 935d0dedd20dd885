#pragma once
#include <QList>
#include <QString>

namespace murvel::backup {

// One folder a backup takes whole, stored under `name` in the archive.
struct BackupFolder
{
    QString name;
    QString dir; // absolute
};

// What a backup of one app folder reads, from its configuration: the app folder, and the data and
// media folders when they lie outside it, plus the files whose secrets it may leave out.
struct BackupSources
{
    QString appDir;
    QList<BackupFolder> folders; // the app folder first
    QString dataDir;
    QString mediaDir;
    QString configFile;
    QString peersFile;
    QString tlsKeyFile; // absolute, or empty when none is configured

    // Throws BackupError when the folder holds no configuration to back up or it cannot be read.
    static BackupSources find(const QString &appDir);
};

// True when `path` is `dir` or lies below it, by whole path segments (symbolic links resolved
// where the paths exist).
bool isSameOrInside(const QString &path, const QString &dir);

} // namespace murvel::backup
