/*
 * Classifies paths by file extension, finds what a download left in a folder, and creates folders
 * and moves files for the media handlers. Failures to create or move throw std::runtime_error with
 * the path.
 */
#include "media_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace murvel {
namespace {

QString lowerSuffix(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // The suffix runs from the last dot of the file name, lower-cased: "a.tar.MP4" gives ".mp4",
    // "README" gives an empty one, and a bare ".mp4" name counts as video.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool suffixIn(const QString &path, std::initializer_list<const char *> set)
{
    const QString suffix = lowerSuffix(path);
    for (const char *member : set) {
        if (suffix == QLatin1String(member))
            return true;
    }
    return false;
}

} // namespace

bool isVideoFile(const QString &path)
{
    return suffixIn(path, {".mp4", ".mkv", ".webm", ".avi", ".mov", ".flv"});
}

bool isAudioFile(const QString &path)
{
    return suffixIn(path, {".mp3", ".m4a", ".wav", ".ogg", ".opus", ".flac", ".aac"});
}

bool isMediaFile(const QString &path)
{
    return isVideoFile(path) || isAudioFile(path);
}

bool isImageFile(const QString &path)
{
    return suffixIn(path, {".jpg", ".jpeg", ".png", ".webp"});
}

DownloadedFiles newestDownloadedFiles(const QString &dir)
{
    DownloadedFiles found;
    // Newest first, so an earlier download in the same folder never shadows the new one.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (!found.media && isMediaFile(path))
            found.media = path;
        if (!found.image && isImageFile(path))
            found.image = path;
    }
    return found;
}

void ensureDir(const QString &dir)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("Cannot create directory " + dir).toStdString());
}

QString moveIntoDir(const QString &file, const QString &dir)
{
    ensureDir(dir);
    const QString target = QDir(dir).filePath(QFileInfo(file).fileName());
    // QFile::rename does not overwrite, so an existing file of that name is removed first.
    if (QFileInfo::exists(target))
        QFile::remove(target);
    if (!QFile::rename(file, target))
        throw std::runtime_error(("Cannot move " + file + " to " + target).toStdString());
    return target;
}

} // namespace murvel
