#pragma once
#include <QString>
#include <optional>

namespace murvel {

// Extension sets of media work, compared case-insensitively with the dot.
bool isVideoFile(const QString &path);
bool isAudioFile(const QString &path);
bool isMediaFile(const QString &path); // video or audio
bool isImageFile(const QString &path);

// What a download left in a folder: the newest media file and the newest image (not recursive).
struct DownloadedFiles
{
    std::optional<QString> media;
    std::optional<QString> image;
};
DownloadedFiles newestDownloadedFiles(const QString &dir);

// Creates the folder with its parents; throws when it cannot.
void ensureDir(const QString &dir);

// Moves `file` into `dir` under the same name, replacing a file of that name; the new path.
QString moveIntoDir(const QString &file, const QString &dir);

} // namespace murvel
