/*
 * Puts media files in place and finds the file that holds a given version. placeFile tries a
 * rename and falls back on copyFileOver, which copies in pieces through an AtomicFileWriter.
 * fileHoldingVersion checks the recording itself first and then the conflict copies beside it.
 */
#include "media_files.h"

#include "change_applier.h"
#include "copy_names.h"
#include "common/atomic_file.h"
#include "versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <stdexcept>

namespace murvel::sync {

QString stagedMediaPath(const QString &dataDir, const QString &version)
{
    // Only 64 lowercase hex characters pass, because the version becomes a file name under
    // sync-incoming. An uppercase hash or anything holding a slash gives an empty path.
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
    AtomicFileWriter out(to);
    if (!out.open())
        throw std::runtime_error(("Cannot write " + to + ": " + out.errorString()).toStdString());
    // In pieces: recordings can be large.
    while (!in.atEnd()) {
        // The copy reads 1 MiB (1 << 20 bytes) at a time. An empty piece before atEnd means the
        // read failed, so it throws instead of looping without progress.
        const QByteArray piece = in.read(1 << 20);
        if (piece.isEmpty() || !out.write(piece))
            throw std::runtime_error(("Cannot copy " + from + " to " + to + ": " + out.errorString()).toStdString());
    }
    if (!out.commit())
        throw std::runtime_error(("Cannot write " + to + ": " + out.errorString()).toStdString());
}

void placeFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    std::error_code error;
    // The error_code overload keeps rename from throwing. Any rename error, such as one across
    // file systems, leads to a copy followed by removal of the source.
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (!error)
        return;
    copyFileOver(from, to);
    QFile::remove(from);
}

QString fileHoldingVersion(const QString &path, const QString &version)
{
    // When the version is empty or the recording already holds it, the path is returned and the
    // folder is not listed.
    if (version.isEmpty() || fileVersion(path) == version)
        return path;
    const QFileInfo recording(path);
    const QString stem = splitExtension(recording.fileName()).stem;
    const QDir folder = recording.dir();
    // Copies of long names start with the shortened stem.
    const QStringList copies{stem + QStringLiteral(".conflict.*"), shortCopyStem(stem) + QLatin1Char('*'),
                             shortCopyStem(recording.fileName()) + QLatin1Char('*')};
    // The first listed copy whose version matches is returned. For a stem "talk", the filters are
    // "talk.conflict.*" plus the two shortened-stem patterns.
    for (const QString &copy : folder.entryList(copies, QDir::Files))
        if (fileVersion(folder.filePath(copy)) == version)
            return folder.filePath(copy);
    return path;
}

} // namespace murvel::sync
