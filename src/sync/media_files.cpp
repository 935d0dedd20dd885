#include "media_files.h"

#include "change_applier.h"
#include "versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <filesystem>
#include <stdexcept>

namespace murvel::sync {

QString stagedMediaPath(const QString &dataDir, const QString &version)
{
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    if (!sha256.match(version).hasMatch())
        return {};
    return QDir(dataDir).filePath(QStringLiteral("sync-incoming/") + version);
}

void copyFileOver(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + from + ": " + in.errorString()).toStdString());
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(("Cannot write " + to + ": " + out.errorString()).toStdString());
    // In pieces: recordings can be large.
    while (!in.atEnd()) {
        const QByteArray piece = in.read(1 << 20);
        if (piece.isEmpty() || out.write(piece) != piece.size()) {
            out.cancelWriting();
            throw std::runtime_error(("Cannot copy " + from + " to " + to).toStdString());
        }
    }
    if (!out.commit())
        throw std::runtime_error(("Cannot write " + to + ": " + out.errorString()).toStdString());
}

void placeFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (!error)
        return;
    copyFileOver(from, to);
    QFile::remove(from);
}

QString mediaConflictCopyName(const QString &relativePath, const QString &device, const QString &timestamp)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = relativePath.left(slash + 1);
    const QString name = relativePath.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString stem = dot > 0 ? name.left(dot) : name;
    // The drafts' copy name of the stem, with the recording's extension for the drafts' ".md".
    return folder + conflictCopyName(stem, device, timestamp).chopped(3) + extension;
}

QString fileHoldingVersion(const QString &path, const QString &version)
{
    if (version.isEmpty() || fileVersion(path) == version)
        return path;
    const QFileInfo recording(path);
    const QString stem = recording.completeBaseName().isEmpty() ? recording.fileName() : recording.completeBaseName();
    const QDir folder = recording.dir();
    for (const QString &copy : folder.entryList({stem + QStringLiteral(".conflict.*")}, QDir::Files))
        if (fileVersion(folder.filePath(copy)) == version)
            return folder.filePath(copy);
    return path;
}

} // namespace murvel::sync
