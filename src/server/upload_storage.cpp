/*
 * Moves a byte range of a spooled upload into a target folder under a name that is not yet taken.
 * The range is copied into a staging temporary file, which is then renamed into place. When the
 * rename fails and the name is still free, the file is copied instead. Supporting functions clean
 * up client file names, build numbered alternatives and create missing folders so they can be
 * rolled back. Every failure is thrown as std::runtime_error through fail.
 */
#include "upload_storage.h"

#include "name_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <stdexcept>

namespace murvel {
namespace {

[[noreturn]] void fail(const QString &reason)
{
    throw std::runtime_error(reason.toStdString());
}

void copyRange(QFile &source, qint64 offset, qint64 length, QFile &target)
{
    constexpr qint64 kChunk = 1024 * 1024;
    if (!source.seek(offset))
        fail(source.errorString());
    // The buffer holds at least one byte, so a zero length still gives a valid buffer, and at most
    // 1 MiB.
    QByteArray buffer(std::min(kChunk, std::max<qint64>(length, 1)), Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 got = source.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        // A source that ends before the range does fails here instead of looping forever.
        if (got <= 0)
            fail(source.errorString());
        if (target.write(buffer.constData(), got) != got)
            fail(target.errorString());
        left -= got;
    }
    if (!target.flush())
        fail(target.errorString());
}

} // namespace

std::optional<QString> sanitizeUploadName(const QString &filename)
{
    // When there is no separator, cut is -1 and the whole name is kept; for example,
    // C:\clips\a.mp4 gives a.mp4.
    const qsizetype cut = std::max(filename.lastIndexOf(QLatin1Char('/')), filename.lastIndexOf(QLatin1Char('\\')));
    QString name = filename.mid(cut + 1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QLatin1Char(':'), QLatin1Char('_'));
    // A name the file system cannot hold is the client's fault, not a failed write.
    if (name.startsWith(QLatin1Char('.')) || !isPlainFileName(name))
        return std::nullopt;
    return name;
}

QString freeUploadName(const QString &dir, const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With dot > 0, a leading dot is not taken for an extension; clip.mp4 gives candidates like
    // clip_2.mp4.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return firstFreeName(dir, name, [&](int n) {
        return stem + QLatin1Char('_') + QString::number(n) + extension;
    });
}

bool CreatedDirectories::make(const QString &path)
{
    QStringList missing;
    // This walks up to the nearest existing ancestor, prepending each missing folder so they are
    // created top down.
    for (QString dir = QDir::cleanPath(path); !QFileInfo::exists(dir);) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QString &dir : std::as_const(missing)) {
        if (!QDir().mkdir(dir))
            return false;
        m_created.append(dir);
    }
    // An existing file at path makes the result false.
    return QFileInfo(path).isDir();
}

void CreatedDirectories::rollback()
{
    // Folders are removed deepest first; rmdir only removes empty ones.
    while (!m_created.isEmpty())
        QDir().rmdir(m_created.takeLast());
}

QString storeByteRange(QFile &source, qint64 offset, qint64 length, const QString &stagingDir,
                       const QString &targetDir, const QString &name)
{
    QTemporaryFile staging(QDir(stagingDir).filePath(QStringLiteral("store-XXXXXX")));
    if (!staging.open())
        fail(staging.errorString());
    copyRange(source, offset, length, staging);
    staging.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                           | QFileDevice::ReadOther);
    staging.close();

    // Renaming never replaces a file, so a name taken meanwhile just moves on to the next one.
    const QDir target(targetDir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString stored = freeUploadName(targetDir, name);
        const QString path = target.filePath(stored);
        if (staging.rename(path)) {
            // Without this, the temporary file's destructor would delete the renamed file.
            staging.setAutoRemove(false);
            return stored;
        }
        // The name was taken between freeUploadName and the rename, so the next pass picks another
        // one.
        if (pathTaken(path))
            continue;
        // Another file system: copy (Qt copies through a temporary file beside the target).
        if (QFile::copy(staging.fileName(), path))
            return stored;
        // A copy that failed onto a name now taken goes round again; any other failed copy is an
        // error.
        if (!pathTaken(path))
            fail(QStringLiteral("Cannot store %1 in %2").arg(stored, targetDir));
    }
    fail(QStringLiteral("No free name for %1").arg(name));
}

} // namespace murvel
