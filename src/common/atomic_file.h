#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

class QSaveFile;

namespace murvel {

// Commits only when every byte reached the file. Qt 6.4's QSaveFile::commit() ignores a failed
// flush of its write buffer (a full disk) and would put a cut or empty file in place of the old one.
bool commitWhole(QSaveFile &file);

// A new version of a file, written beside it under a short random name and renamed over it on
// commit, so a crash or a full disk never leaves half a file. The temporary name has the same
// length whatever the target's (QSaveFile adds to the target's name, which fails for names near
// the file system's limit). Starts with a dot: no folder watcher takes it for a draft or a
// recording. Until committed, the target is untouched; without a commit the temporary goes.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(QString target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Creates the temporary file: private until commit, then with the permissions of the file it
    // replaces (the default ones for a new file). A link is written through to the file it names.
    bool open();
    // Where the bytes go between open() and commit().
    QIODevice &device() { return m_file; }
    bool write(const QByteArray &data);
    // Flushes, syncs to disk and renames over the target; false (target untouched) on any error.
    bool commit();
    void cancel();
    QString errorString() const { return m_error; }
    QString target() const { return m_target; }

private:
    bool fail(const QString &error);

    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_targetExisted = false;
};

// Writes the file through a temporary file in the same directory and renames it over the old one,
// so a crash or a full disk never leaves half a file. Throws std::runtime_error on failure.
void writeFileAtomic(const QString &path, const QByteArray &data);

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace murvel
