#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace murvel {
namespace {

// ".mb-" and 16 random letters: 20 bytes, far below any file system's limit.
QString shortTemporaryName()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".mb-");
    for (int i = 0; i < 16; ++i)
        name.append(QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))]));
    return name;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The rename is durable only once the folder's entry is on disk too; a failure here loses
// nothing that was not already at risk, so it is not reported.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool commitWhole(QSaveFile &file)
{
    // Without a commit the save file removes what it wrote, and the old file stays.
    return file.flush() && file.commit();
}

AtomicFileWriter::AtomicFileWriter(QString target)
    : m_target(std::move(target))
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
}

bool AtomicFileWriter::open()
{
    const QFileInfo existing(m_target);
    // Like QSaveFile: the file a link names is replaced, the link stays.
    if (existing.isSymLink())
        m_target = existing.symLinkTarget();
    const QFileInfo target(m_target);
    m_targetExisted = target.exists();
    if (m_targetExisted && !target.isWritable())
        return fail(QStringLiteral("Permission denied"));
    const QDir folder = target.absoluteDir();
    // Private until its permissions are those of the file it replaces.
    const QFileDevice::Permissions initial = m_targetExisted
        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther; // the umask applies
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_file.setFileName(folder.filePath(shortTemporaryName()));
        // Unbuffered: a failed write (a full disk) is seen at once, not at a later flush.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, initial))
            break;
        if (QFileInfo::exists(m_file.fileName()))
            continue; // taken: another random name
        return fail(m_file.errorString());
    }
    if (!m_file.isOpen())
        return fail(QStringLiteral("No free temporary name"));
    if (m_targetExisted && !m_file.setPermissions(target.permissions())) {
        const QString error = m_file.errorString();
        cancel();
        return fail(error);
    }
    m_error.clear();
    return true;
}

bool AtomicFileWriter::write(const QByteArray &data)
{
    if (!m_file.isOpen())
        return fail(QStringLiteral("The file is not open"));
    if (m_file.write(data) != data.size())
        return fail(m_file.errorString());
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!m_file.isOpen())
        return fail(m_error.isEmpty() ? QStringLiteral("The file is not open") : m_error);
    if (!m_file.flush()) {
        const QString error = m_file.errorString();
        cancel();
        return fail(error);
    }
    if (::fsync(m_file.handle()) != 0) {
        const QString error = systemError();
        cancel();
        return fail(error);
    }
    const QString temporary = m_file.fileName();
    m_file.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_target).constData()) != 0) {
        const QString error = systemError();
        QFile::remove(temporary);
        return fail(error);
    }
    syncFolder(QFileInfo(m_target).absolutePath());
    return true;
}

void AtomicFileWriter::cancel()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
    m_file.remove();
}

bool AtomicFileWriter::fail(const QString &error)
{
    m_error = error;
    return false;
}

void writeFileAtomic(const QString &path, const QByteArray &data)
{
    AtomicFileWriter file(path);
    if (!file.open() || !file.write(data) || !file.commit())
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

} // namespace murvel
